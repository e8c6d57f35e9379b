#include "desktop/sources/telegram_helper/telegram_checks.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace ostrel::telegram_helper {

namespace {

bool digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits without a leading zero whose value lies in 1..max.
bool positive_decimal(std::string_view text, std::size_t max_digits, std::uint64_t max) {
  if (text.size() > max_digits || !digits(text) || text[0] == '0') return false;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= max;
}

bool in_set(std::string_view text, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

bool control(char32_t point) { return point < 0x20 || (point >= 0x7F && point <= 0x9F); }

bool plus_phone(std::string_view text, std::size_t least) {
  if (text.size() < least + 1 || text.size() > 16 || text[0] != '+') return false;
  std::string_view rest = text.substr(1);
  return digits(rest) && rest[0] != '0';
}

bool two_digits(std::string_view text, std::size_t at, int& value) {
  if (at + 2 > text.size() || !digits(text.substr(at, 2))) return false;
  value = (text[at] - '0') * 10 + (text[at + 1] - '0');
  return true;
}

bool mime_part(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

std::string_view text_of(const Json& value) { return value.get_ref<const std::string&>(); }

Checked<std::optional<std::string>> enum_field(const Json& object, std::string_view key,
                                               std::initializer_list<std::string_view> set) {
  auto value = opt_str(object, key);
  if (!value) return value;
  if (*value && !in_set(**value, set)) return std::unexpected(std::string("unknown_value"));
  return value;
}

Checked<std::string> required_enum(const Json& object, std::string_view key,
                                   std::initializer_list<std::string_view> set) {
  auto value = req_str(object, key);
  if (value && !in_set(*value, set)) return std::unexpected(std::string("unknown_value"));
  return value;
}

#define MEDIA_KINDS {"photo", "video", "voice", "audio", "sticker", "document", "animation", "video_note"}
#define UNAVAILABLE_REASONS {"expired", "too_large", "download_failed", "unsupported_type"}

bool valid_file_name(std::string_view name) {
  if (name.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  return clean_name(name, 255);
}

bool media_mime(std::string_view text) {
  return char_count(text) <= 100 && valid_mime(text);
}

// One element of a message line's `media` at `index`.
Checked<Json> media_item(const Json& item, std::size_t index) {
  if (!item.is_object()) return std::unexpected(std::string("bad_type"));
  auto position = uint_field(item, "position", 9);
  if (!position) return std::unexpected(position.error());
  if (*position != index) return std::unexpected(std::string("bad_media"));
  auto state = req_str(item, "state");
  if (!state) return std::unexpected(state.error());
  if (*state == "remote") return remote_media(item);
  if (*state != "unavailable") return std::unexpected(std::string("bad_media"));
  if (auto bad = only_keys(item, {"position", "state", "reason"})) return std::unexpected(*bad);
  auto reason = required_enum(item, "reason", UNAVAILABLE_REASONS);
  if (!reason) return std::unexpected(reason.error());
  return Json{{"unavailable", *reason}};
}

Checked<Json> reaction_of(const Json& reaction) {
  if (!reaction.is_object()) return std::unexpected(std::string("bad_type"));
  if (auto bad = only_keys(reaction, {"actor", "emoji"})) return std::unexpected(*bad);
  auto actor = required_enum(reaction, "actor", {"self", "peer"});
  if (!actor) return std::unexpected(actor.error());
  if (!reaction.contains("emoji")) return std::unexpected(std::string("bad_emoji"));
  const Json& emoji = reaction["emoji"];
  if (emoji.is_null()) return Json{{"actor", *actor}, {"emoji", nullptr}};
  if (!emoji.is_string()) return std::unexpected(std::string("bad_emoji"));
  std::string_view text = text_of(emoji);
  bool has_control = false;
  for_each_code_point(text, [&](char32_t p) { return !(has_control = control(p)); });
  if (text.empty() || text.size() > 64 || has_control || char_count(text) > 16) {
    return std::unexpected(std::string("bad_emoji"));
  }
  return Json{{"actor", *actor}, {"emoji", emoji}};
}

}  // namespace

bool valid_user_id(std::string_view text) {
  return positive_decimal(text, 20, 9'223'372'036'854'775'807ULL);
}

bool valid_message_id(std::string_view text) { return positive_decimal(text, 10, 2'147'483'647ULL); }

bool valid_username(std::string_view text) {
  if (text.size() < 4 || text.size() > 32 || text[0] < 'a' || text[0] > 'z') return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool clean_name(std::string_view text, std::size_t limit) {
  if (char_count(text) > limit) return false;
  bool clean = true;
  for_each_code_point(text, [&](char32_t p) { return clean = !control(p); });
  return clean;
}

bool valid_phone(std::string_view text) { return plus_phone(text, 8); }
bool valid_peer_phone(std::string_view text) { return plus_phone(text, 7); }

// Well-formed UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
static bool well_formed(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80 ? 1 : (byte >= 0xC2 && byte < 0xE0) ? 2 : (byte & 0xF0) == 0xE0 ? 3
                       : (byte >= 0xF0 && byte <= 0xF4) ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t point = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    if ((length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
        (length == 4 && (point < 0x10000 || point > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

bool valid_send_text(std::string_view text) {
  if (!well_formed(text)) return false;
  bool blank = text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
  return !blank && text.size() <= 8'000 && char_count(text) <= 4'096 && text.find('\0') == std::string_view::npos;
}

bool valid_request_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

bool valid_time(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  if (text.size() > 40 || text.size() < 20) return false;
  if (!digits(text.substr(0, 4)) || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') {
    return false;
  }
  if (text[10] != 'T' && text[10] != 't') return false;
  int year = std::stoi(std::string(text.substr(0, 4)));
  int month, day, hour, minute, second;
  if (!two_digits(text, 5, month) || !two_digits(text, 8, day) || !two_digits(text, 11, hour) ||
      !two_digits(text, 14, minute) || !two_digits(text, 17, second)) {
    return false;
  }
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 60) return false;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return false;
  }
  std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") return true;
  int zone_hour, zone_minute;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' && two_digits(zone, 1, zone_hour) &&
         two_digits(zone, 4, zone_minute) && zone_hour <= 23 && zone_minute <= 59;
}

bool valid_mime(std::string_view text) {
  if (text.size() > 100) return false;
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  return mime_part(text.substr(0, slash)) && mime_part(text.substr(slash + 1));
}

std::string media_extension(std::string_view mime) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTable = {{
      {"image/jpeg", "jpg"},       {"image/png", "png"},        {"image/gif", "gif"},
      {"image/webp", "webp"},      {"image/heic", "heic"},      {"video/mp4", "mp4"},
      {"video/quicktime", "mov"},  {"video/webm", "webm"},      {"audio/mpeg", "mp3"},
      {"audio/mp4", "m4a"},        {"audio/m4a", "m4a"},        {"audio/x-m4a", "m4a"},
      {"audio/ogg", "ogg"},        {"audio/opus", "opus"},      {"application/pdf", "pdf"},
      {"application/x-tgsticker", "tgs"},
  }};
  for (const auto& [type, extension] : kTable) {
    if (type == mime) return std::string(extension);
  }
  return "bin";
}

std::optional<std::string> only_keys(const Json& object, std::initializer_list<std::string_view> keys) {
  for (const auto& [key, value] : object.items()) {
    if (!in_set(key, keys)) return "unexpected_field";
  }
  return std::nullopt;
}

Checked<std::optional<std::uint64_t>> opt_uint(const Json& object, std::string_view key, std::uint64_t max) {
  auto found = object.find(key);
  if (found == object.end()) return std::optional<std::uint64_t>();
  if (!found->is_number()) return std::unexpected(std::string("bad_type"));
  if (!found->is_number_unsigned() && !(found->is_number_integer() && found->get<std::int64_t>() >= 0)) {
    return std::unexpected(std::string("bad_number"));
  }
  auto value = found->get<std::uint64_t>();
  if (value > max) return std::unexpected(std::string("bad_number"));
  return std::optional<std::uint64_t>(value);
}

Checked<std::uint64_t> uint_field(const Json& object, std::string_view key, std::uint64_t max) {
  auto value = opt_uint(object, key, max);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(std::string("missing_field"));
  return **value;
}

Checked<std::optional<std::string>> opt_str(const Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end()) return std::optional<std::string>();
  if (!found->is_string()) return std::unexpected(std::string("bad_type"));
  return std::optional<std::string>(found->get<std::string>());
}

Checked<std::string> req_str(const Json& object, std::string_view key) {
  auto value = opt_str(object, key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(std::string("missing_field"));
  return std::move(**value);
}

Checked<Json> remote_media(const Json& media) {
  if (auto bad = only_keys(media, {"kind", "mime", "name", "state", "bytes", "width", "height", "position",
                                   "durationMs"})) {
    return std::unexpected(*bad);
  }
  auto kind = required_enum(media, "kind", MEDIA_KINDS);
  if (!kind) return std::unexpected(kind.error());
  Json out{{"kind", *kind}};
  if (media.contains("mime")) {
    const Json& mime = media["mime"];
    if (!mime.is_string() || !media_mime(text_of(mime))) return std::unexpected(std::string("bad_mime"));
    out["mime"] = mime;
  }
  auto bytes = opt_uint(media, "bytes", kMaxSafeInteger);
  if (!bytes) return std::unexpected(bytes.error());
  if (*bytes && **bytes == 0) return std::unexpected(std::string("bad_number"));
  if (*bytes) out["bytes"] = **bytes;
  auto name = opt_str(media, "name");
  if (!name) return std::unexpected(name.error());
  if (*name && !valid_file_name(**name)) return std::unexpected(std::string("bad_name"));
  if (*name) out["name"] = **name;
  auto duration = opt_uint(media, "durationMs", 86'400'000);
  if (!duration) return std::unexpected(duration.error());
  auto width = opt_uint(media, "width", 100'000);
  if (!width) return std::unexpected(width.error());
  auto height = opt_uint(media, "height", 100'000);
  if (!height) return std::unexpected(height.error());
  if (width->has_value() != height->has_value() || (*width && (**width == 0 || **height == 0))) {
    return std::unexpected(std::string("bad_number"));
  }
  if (*duration) out["durationMs"] = **duration;
  if (*width) {
    out["width"] = **width;
    out["height"] = **height;
  }
  return out;
}

Checked<Json> view_message(const Json& row) {
  if (!row.is_object()) return std::unexpected(std::string("bad_type"));
  if (auto bad = only_keys(row, {"id", "text", "media", "sentAt", "edited", "notice", "direction"})) {
    return std::unexpected(*bad);
  }
  auto id = req_str(row, "id");
  if (!id) return std::unexpected(id.error());
  if (!valid_message_id(*id)) return std::unexpected(std::string("bad_id"));
  auto direction = required_enum(row, "direction", {"in", "out"});
  if (!direction) return std::unexpected(direction.error());
  auto sent = req_str(row, "sentAt");
  if (!sent) return std::unexpected(sent.error());
  if (!valid_time(*sent)) return std::unexpected(std::string("bad_time"));
  Json view{{"id", *id}, {"direction", *direction}, {"sentAt", *sent}};
  if (row.contains("notice")) {
    if (!row["notice"].is_string()) return std::unexpected(std::string("bad_type"));
    if (row.contains("text") || row.contains("media") || row.contains("edited")) {
      return std::unexpected(std::string("bad_shape"));
    }
    if (!in_set(text_of(row["notice"]), {"service", "protected", "unsupported", "disappearing"})) {
      return std::unexpected(std::string("unknown_value"));
    }
    view["notice"] = row["notice"];
    return view;
  }
  auto text = opt_str(row, "text");
  if (!text) return std::unexpected(text.error());
  if (*text && ((*text)->empty() || (*text)->size() > kMaxTextBytes)) return std::unexpected(std::string("too_long"));
  if (*text) view["text"] = **text;
  if (row.contains("edited")) {
    if (row["edited"] != true) return std::unexpected(std::string("bad_type"));
    view["edited"] = true;
  }
  if (row.contains("media")) {
    const Json& media = row["media"];
    if (!media.is_object()) return std::unexpected(std::string("bad_type"));
    auto position = uint_field(media, "position", kMaxSafeInteger);
    if (!position) return std::unexpected(position.error());
    if (*position != 0) return std::unexpected(std::string("bad_number"));
    auto state = req_str(media, "state");
    if (!state) return std::unexpected(state.error());
    if (*state != "remote") return std::unexpected(std::string("bad_media"));
    auto description = remote_media(media);
    if (!description) return description;
    view["media"] = std::move(*description);
  }
  if (!view.contains("text") && !view.contains("media")) return std::unexpected(std::string("bad_shape"));
  return view;
}

Checked<Json> message_row(const Json& line) {
  using std::unexpected;
  if (auto bad = only_keys(line, {"type", "id", "seq", "kind", "peer", "text", "media", "sentAt", "revision",
                                  "reaction", "direction", "observedAt", "provenance", "mediaUnchanged"})) {
    return unexpected(*bad);
  }
  auto seq = uint_field(line, "seq", kMaxSafeInteger);
  if (!seq) return unexpected(seq.error());
  if (*seq == 0) return unexpected(std::string("bad_number"));
  auto kind = required_enum(line, "kind", {"upsert", "edit", "delete", "reaction", "forget"});
  if (!kind) return unexpected(kind.error());
  auto peer = req_str(line, "peer");
  if (!peer) return unexpected(peer.error());
  if (!valid_user_id(*peer)) return unexpected(std::string("bad_peer"));
  auto id = opt_str(line, "id");
  if (!id) return unexpected(id.error());
  if (*kind == "forget") {
    if (*id) return unexpected(std::string("bad_shape"));
  } else if (!*id || !valid_message_id(**id)) {
    return unexpected(std::string("bad_id"));
  }
  auto direction = enum_field(line, "direction", {"in", "out"});
  if (!direction) return unexpected(direction.error());
  auto sent = opt_str(line, "sentAt");
  if (!sent) return unexpected(sent.error());
  if (*sent && !valid_time(**sent)) return unexpected(std::string("bad_time"));
  auto revision = uint_field(line, "revision", kMaxSafeInteger);
  if (!revision) return unexpected(revision.error());
  auto observed = req_str(line, "observedAt");
  if (!observed) return unexpected(observed.error());
  if (!valid_time(*observed)) return unexpected(std::string("bad_time"));
  auto provenance = required_enum(line, "provenance", {"live", "history"});
  if (!provenance) return unexpected(provenance.error());
  auto text = opt_str(line, "text");
  if (!text) return unexpected(text.error());
  if (*text && ((*text)->empty() || (*text)->size() > kMaxTextBytes)) return unexpected(std::string("too_long"));
  Json media = Json::array();
  if (line.contains("media")) {
    const Json& items = line["media"];
    if (!items.is_array() || items.empty() || items.size() > 10) return unexpected(std::string("bad_media"));
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto item = media_item(items[i], i);
      if (!item) return unexpected(item.error());
      media.push_back(std::move(*item));
    }
  }
  if (line.contains("mediaUnchanged") && line["mediaUnchanged"] != true) return unexpected(std::string("bad_type"));
  std::optional<Json> reaction;
  if (line.contains("reaction")) {
    auto checked = reaction_of(line["reaction"]);
    if (!checked) return unexpected(checked.error());
    reaction = std::move(*checked);
  }

  auto has = [&](std::string_view key) { return line.contains(key); };
  auto none_of = [&](std::initializer_list<std::string_view> keys) {
    return std::none_of(keys.begin(), keys.end(), has);
  };
  bool shaped = false;
  if (*kind == "upsert") {
    shaped = has("direction") && has("sentAt") && (has("text") || has("media")) && none_of({"mediaUnchanged", "reaction"});
  } else if (*kind == "edit") {
    shaped = has("direction") && has("mediaUnchanged") && none_of({"sentAt", "media", "reaction"}) && *revision >= 1;
  } else if (*kind == "delete") {
    shaped = none_of({"direction", "sentAt", "text", "media", "mediaUnchanged", "reaction"}) && *revision >= 1;
  } else if (*kind == "reaction") {
    shaped = has("reaction") && none_of({"direction", "sentAt", "text", "media", "mediaUnchanged"}) && *revision >= 1;
  } else {
    shaped = none_of({"direction", "sentAt", "text", "media", "mediaUnchanged", "reaction"}) && *revision == 0;
  }
  if (!shaped) return unexpected(std::string("bad_shape"));

  Json row{{"kind", *kind},
           {"peer", *peer},
           {"id", id->value_or("")},
           {"seq", *seq},
           {"revision", *revision},
           {"observedAt", *observed},
           {"provenance", *provenance},
           {"direction", *direction ? Json(**direction) : Json(nullptr)},
           {"mediaUnchanged", has("mediaUnchanged")},
           {"media", std::move(media)}};
  if (*sent) row["sentAt"] = **sent;
  if (*text) row["text"] = **text;
  if (reaction) row["reaction"] = std::move(*reaction);
  return row;
}

}  // namespace ostrel::telegram_helper
