#include "desktop/sources/social_mirror/mirror_records.h"

#include <array>
#include <chrono>

#include "core/crypto.h"
#include "core/json_members.h"
#include "desktop/sources/instagram/media.h"

namespace ostrel::social_mirror {
namespace {

using json::Json;
using json::member;

bool ascii_digits(std::string_view text, std::size_t least, std::size_t most) {
  if (text.size() < least || text.size() > most) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const std::string* string_of(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Reads an optional member: absent or null leaves `out` as it is; a value of
// another type makes the record unreadable.
bool optional_text(const Json& object, std::string_view name, std::optional<std::string>& out) {
  const Json* value = member(object, name);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

bool optional_flag(const Json& object, std::string_view name, bool& out) {
  const Json* value = member(object, name);
  if (value == nullptr) return true;
  if (!value->is_boolean()) return false;
  out = value->get<bool>();
  return true;
}

// A non-negative integer, however the number was kept.
bool unsigned_number(const Json& value, std::uint64_t& out) {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return true;
  }
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0) return false;
  out = static_cast<std::uint64_t>(value.get<std::int64_t>());
  return true;
}

std::optional<std::uint8_t> small_position(const Json* value) {
  std::uint64_t out = 0;
  if (value == nullptr || !unsigned_number(*value, out) || out > 255) return std::nullopt;
  return static_cast<std::uint8_t>(out);
}

bool optional_count(const Json& object, std::string_view name, std::uint64_t& out) {
  const Json* value = member(object, name);
  return value == nullptr || unsigned_number(*value, out);
}

bool signed_number(const Json& value, std::int64_t& out) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return true;
  }
  if (!value.is_number_integer()) return false;
  out = value.get<std::int64_t>();
  return true;
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

std::optional<Source> read_source(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto position = small_position(member(value, "position"));
  const std::string* kind = string_of(value, "mediaKind");
  const std::string* url = string_of(value, "url");
  if (!position || kind == nullptr || url == nullptr) return std::nullopt;
  return Source{*position, *kind, *url};
}

// Two decimal digits at `at`.
std::optional<int> two_digits(std::string_view text, std::size_t at) {
  if (at + 2 > text.size() || !ascii_digits(text.substr(at, 2), 2, 2)) return std::nullopt;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

bool media_address(const Json* value) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>().size() <= kMaxMediaAddressBytes &&
         instagram::media_url(value->get_ref<const std::string&>()).has_value();
}

// "https://<web host>/(p|reel)/<code>/".
bool post_address(std::string_view url) {
  const std::string prefix = std::string("https://") + kInstagramWebHost + "/";
  if (!url.starts_with(prefix)) return false;
  url.remove_prefix(prefix.size());
  if (url.starts_with("p/")) {
    url.remove_prefix(2);
  } else if (url.starts_with("reel/")) {
    url.remove_prefix(5);
  } else {
    return false;
  }
  if (url.size() < 2 || url.size() > 65 || url.back() != '/') return false;
  url.remove_suffix(1);
  for (char c : url) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

std::optional<Entry> intake_item(const Json& candidate, std::string_view handle, const std::string& collector,
                                 std::int64_t now) {
  const std::string* author = string_of(candidate, "author");
  if (author == nullptr || !same_name(*author, handle)) return std::nullopt;
  for (char c : *author) {
    if (!name_character(c)) return std::nullopt;
  }
  const std::string* kind_text = string_of(candidate, "kind");
  const std::string kind = kind_text != nullptr ? *kind_text : std::string();
  const std::string* id = string_of(candidate, "id");
  if (id == nullptr || !id->starts_with(kind + ":")) return std::nullopt;
  const std::string external_id = id->substr(kind.size() + 1);
  if (!ascii_digits(external_id, 1, 80)) return std::nullopt;
  const std::string* account_id = string_of(candidate, "accountId");
  if (account_id == nullptr || !ascii_digits(*account_id, 1, 80)) return std::nullopt;
  const std::string* published_text = string_of(candidate, "publishedAt");
  auto published = published_text != nullptr ? normal_time(*published_text) : std::nullopt;
  if (!published) return std::nullopt;
  const std::string* source_text = string_of(candidate, "sourceUrl");
  const std::string source_url = source_text != nullptr ? *source_text : std::string();
  std::vector<std::string> images;
  if (const Json* listed = member(candidate, "images"); listed != nullptr && listed->is_array()) {
    for (const Json& image : *listed) {
      if (media_address(&image)) images.push_back(image.get<std::string>());
    }
  }

  Entry entry;
  entry.kind = kind;
  entry.external_id = external_id;
  Json item = {{"kind", kind},
               {"collectorAccountId", collector},
               {"authorAccountId", *account_id},
               {"author", *author},
               {"externalId", external_id},
               {"publishedAt", published->text},
               {"caption", ""},
               {"sourceUrl", source_url}};
  if (kind == "post") {
    if (!post_address(source_url)) return std::nullopt;
    for (std::size_t i = 0; i < images.size() && i < kMaxPostImages; ++i) {
      entry.sources.push_back(Source{static_cast<std::uint8_t>(i), "image", images[i]});
    }
    const std::string* caption = string_of(candidate, "caption");
    item["caption"] = caption != nullptr ? cut_utf16(*caption, kMaxCaptionUnits) : std::string();
  } else if (kind == "story") {
    const std::string* expires_text = string_of(candidate, "expiresAt");
    if (expires_text == nullptr || !instagram::live_story(*expires_text, now)) return std::nullopt;
    auto expires = normal_time(*expires_text);
    if (!expires) return std::nullopt;
    auto published_again = normal_time(published->text);
    auto expires_again = normal_time(expires->text);
    if (!published_again || !expires_again || published_again->seconds >= expires_again->seconds ||
        expires_again->seconds - published_again->seconds > kLongestStorySeconds) {
      return std::nullopt;
    }
    if (source_url != std::string("https://") + kInstagramWebHost + "/stories/" + *author + "/" + external_id + "/") {
      return std::nullopt;
    }
    item["expiresAt"] = expires->text;
    const Json* video = member(candidate, "videoUrl");
    if (media_address(video)) {
      entry.sources.push_back(Source{0, "video", video->get<std::string>()});
      if (!images.empty()) entry.sources.push_back(Source{0, "poster", images.front()});
    } else if (!images.empty()) {
      entry.sources.push_back(Source{0, "image", images.front()});
    }
  } else {
    return std::nullopt;
  }
  if (entry.sources.empty()) return std::nullopt;
  entry.item = std::move(item);
  return entry;
}

struct Operation {
  std::string_view op;
  std::string_view method;
  std::string_view path;
  std::size_t largest_body;  // 0: no body
};

constexpr std::array<Operation, 7> kOperations = {{
    {"status", "GET", "/social/mirror/status", 0},
    {"items", "POST", "/social/mirror/items", 200'000},
    {"complete", "POST", "/social/mirror/media/complete", 2'000},
    {"purge", "DELETE", "/social/mirror", 0},
    {"relationships", "POST", "/desktop/instagram/relationships", 300'000},
    {"relationships_purge", "DELETE", "/desktop/instagram/relationships", 0},
    {"profile_people", "POST", "/desktop/instagram/profile-people", 300'000},
}};

}  // namespace

Json settings_json(const Settings& s) {
  return Json{{"enabled", s.enabled},
              {"collector", text_or_null(s.collector)},
              {"purgePending", s.purge_pending},
              {"syncedStories", s.synced_stories},
              {"syncedPosts", s.synced_posts},
              {"lastUploadAt", s.last_upload_at ? Json(*s.last_upload_at) : Json()},
              {"lastError", text_or_null(s.last_error)}};
}

Settings read_settings(const Json& value) {
  Settings s;
  if (!value.is_object()) return {};
  const Json* enabled = member(value, "enabled");
  if (enabled == nullptr || !enabled->is_boolean()) return {};
  s.enabled = enabled->get<bool>();
  if (!optional_text(value, "collector", s.collector) || !optional_flag(value, "purgePending", s.purge_pending) ||
      !optional_count(value, "syncedStories", s.synced_stories) ||
      !optional_count(value, "syncedPosts", s.synced_posts) || !optional_text(value, "lastError", s.last_error)) {
    return {};
  }
  if (const Json* at = member(value, "lastUploadAt"); at != nullptr && !at->is_null()) {
    std::int64_t seconds = 0;
    if (!signed_number(*at, seconds)) return {};
    s.last_upload_at = seconds;
  }
  return s;
}

Json entry_json(const Entry& e) {
  Json sources = Json::array();
  for (const Source& s : e.sources) {
    sources.push_back(Json{{"position", s.position}, {"mediaKind", s.media_kind}, {"url", s.url}});
  }
  return Json{{"kind", e.kind},
              {"externalId", e.external_id},
              {"item", e.item},
              {"sources", std::move(sources)},
              {"itemId", text_or_null(e.item_id)},
              {"done", e.done},
              {"attempts", e.attempts},
              {"permanent", text_or_null(e.permanent)},
              {"updatedAt", e.updated_at}};
}

std::optional<Entry> read_entry(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::string* kind = string_of(value, "kind");
  const std::string* external_id = string_of(value, "externalId");
  const Json* item = member(value, "item");
  const Json* sources = member(value, "sources");
  if (kind == nullptr || external_id == nullptr || item == nullptr || sources == nullptr || !sources->is_array()) {
    return std::nullopt;
  }
  Entry e;
  e.kind = *kind;
  e.external_id = *external_id;
  e.item = *item;
  for (const Json& element : *sources) {
    auto source = read_source(element);
    if (!source) return std::nullopt;
    e.sources.push_back(std::move(*source));
  }
  if (!optional_text(value, "itemId", e.item_id) || !optional_flag(value, "done", e.done) ||
      !optional_count(value, "attempts", e.attempts) || !optional_text(value, "permanent", e.permanent)) {
    return std::nullopt;
  }
  if (const Json* at = member(value, "updatedAt"); at != nullptr && !signed_number(*at, e.updated_at)) {
    return std::nullopt;
  }
  return e;
}

std::string entry_key(const Entry& entry) { return "item:" + entry.kind + ":" + entry.external_id; }

bool live_item(const Entry& entry, std::int64_t now) {
  if (entry.kind != "story") return true;
  const std::string* expires = entry.item.is_object() ? string_of(entry.item, "expiresAt") : nullptr;
  return expires != nullptr && instagram::live_story(*expires, now).has_value();
}

bool resumable(const Entry& entry, std::int64_t now) {
  if (entry.done || entry.permanent || entry.attempts > kAttemptCeiling) return false;
  if (now - entry.updated_at > kStaleAfterSeconds) return false;
  return live_item(entry, now);
}

std::optional<std::uint16_t> http_status(std::string_view failure) {
  constexpr std::string_view kPrefix = "Ostrel returned HTTP ";
  if (!failure.starts_with(kPrefix)) return std::nullopt;
  std::string_view number = failure.substr(kPrefix.size());
  number = number.substr(0, number.find('.'));
  if (number.starts_with('+')) number.remove_prefix(1);
  if (!ascii_digits(number, 1, 5)) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : number) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  if (value > 65'535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

ItemOutcome classify(std::string_view failure) {
  if (failure == kTurnedOffText || failure == kAccountChangedText) return ItemOutcome::stop();
  if (auto status = http_status(failure)) {
    switch (*status) {
      case 400: return ItemOutcome::fail("rejected", true);
      case 401: return ItemOutcome::pause("reconnect");
      case 403:
        return ItemOutcome::pause(failure.find("INSUFFICIENT_SCOPE") != std::string_view::npos ? "reconnect"
                                                                                                : "unavailable");
      case 404:
      case 409:
      case 422: return ItemOutcome::fail("verify");
      case 429: return ItemOutcome::pause("quota");
      case 503: return ItemOutcome::pause("paused");
      default: return ItemOutcome::fail("network");
    }
  }
  if (failure.starts_with("Connect this Ostrel permission") || failure.find("reconnect") != std::string_view::npos) {
    return ItemOutcome::pause("reconnect");
  }
  return ItemOutcome::fail("network");
}

std::optional<Upload> read_upload(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::string* kind = string_of(value, "mediaKind");
  auto position = small_position(member(value, "position"));
  const std::string* mime = string_of(value, "mime");
  const std::string* url = string_of(value, "signedUrl");
  if (kind == nullptr || mime == nullptr || url == nullptr || !position) return std::nullopt;
  return Upload{*kind, *position, *mime, *url};
}

std::optional<std::vector<Upload>> read_uploads(const Json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<Upload> uploads;
  for (const Json& element : *value) {
    auto upload = read_upload(element);
    if (!upload) return std::nullopt;
    uploads.push_back(std::move(*upload));
  }
  return uploads;
}

bool magic_matches(std::string_view mime, std::string_view body) {
  if (mime == "image/png") return body.size() >= 8 && body.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
  if (mime == "image/jpeg") return body.size() >= 3 && body.substr(0, 3) == "\xFF\xD8\xFF";
  if (mime == "image/webp") return body.size() >= 12 && body.substr(0, 4) == "RIFF" && body.substr(8, 4) == "WEBP";
  if (mime == "video/mp4") return body.size() >= 8 && body.substr(4, 4) == "ftyp";
  return false;
}

Media declare(std::uint8_t position, std::string media_kind, std::string mime, std::string body) {
  Media m;
  m.media_kind = std::move(media_kind);
  m.mime = std::move(mime);
  m.sha256 = crypto::sha256_hex(body);
  m.body = std::move(body);
  m.position = position;
  return m;
}

Json payload(const Json& item, const std::vector<Media>& media) {
  Json copy = item;
  Json declared = Json::array();
  for (const Media& m : media) {
    declared.push_back(Json{{"position", m.position},
                            {"mediaKind", m.media_kind},
                            {"mime", m.mime},
                            {"bytes", m.body.size()},
                            {"sha256", m.sha256}});
  }
  copy["media"] = std::move(declared);
  return Json{{"items", Json::array({std::move(copy)})}};
}

bool uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::optional<Declared> declared_item(const Json& reply, std::string_view external_id) {
  const Json* items = reply.is_object() ? member(reply, "items") : nullptr;
  if (items == nullptr || !items->is_array()) return std::nullopt;
  for (const Json& element : *items) {
    const std::string* id = element.is_object() ? string_of(element, "externalId") : nullptr;
    if (id == nullptr || *id != external_id) continue;
    const std::string* item_id = string_of(element, "itemId");
    if (item_id == nullptr || !uuid_text(*item_id)) return std::nullopt;
    return Declared{*item_id, read_uploads(member(element, "uploads"))};
  }
  return std::nullopt;
}

std::expected<ostrel_account::HttpRequest, std::string> endpoint(const std::string& api_base,
                                                                 const std::optional<Json>& request) {
  if (!request) return std::unexpected(std::string(kMissingRequestText));
  const std::string* op = request->is_object() ? string_of(*request, "op") : nullptr;
  const Operation* found = nullptr;
  for (const Operation& o : kOperations) {
    if (op != nullptr && *op == o.op) found = &o;
  }
  if (found == nullptr) return std::unexpected(std::string(kUnknownRequestText));
  ostrel_account::HttpRequest out;
  out.method = std::string(found->method);
  out.url = api_base + std::string(found->path);
  if (found->largest_body == 0) return out;
  const Json* body = member(*request, "body");
  if (body == nullptr || !body->is_object()) return std::unexpected(std::string(kInvalidRequestText));
  const std::string text = json::dump(*body);
  if (text.size() > found->largest_body) return std::unexpected(std::string(kInvalidRequestText));
  out.content_type = "application/json";
  out.body = SecretBytes(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return out;
}

std::optional<Intake> intake_entries(std::string_view handle, const Json& reply, std::int64_t now) {
  if (handle.empty() || !reply.is_object()) return std::nullopt;
  const Json* cache = member(reply, "cache");
  if (cache == nullptr || !cache->is_object()) return std::nullopt;
  const std::string* owner = string_of(*cache, "owner");
  if (owner != nullptr && same_name(*owner, handle)) return std::nullopt;
  const std::string* owner_id = string_of(*cache, "ownerId");
  if (owner_id == nullptr || !ascii_digits(*owner_id, 1, 30)) return std::nullopt;
  if (handle.size() > 30) return std::nullopt;
  for (char c : handle) {
    if (!name_character(c)) return std::nullopt;
  }
  Intake intake{*owner_id, {}};
  const Json* updates = member(*cache, "updates");
  if (updates == nullptr || !updates->is_array()) return intake;
  for (const Json& candidate : *updates) {
    if (!candidate.is_object()) continue;
    if (auto entry = intake_item(candidate, handle, *owner_id, now)) intake.entries.push_back(std::move(*entry));
  }
  return intake;
}

std::optional<NormalTime> normal_time(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':' || !ascii_digits(text.substr(0, 4), 4, 4)) {
    return std::nullopt;
  }
  const int year = std::stoi(std::string(text.substr(0, 4)));
  auto month = two_digits(text, 5), day = two_digits(text, 8), hour = two_digits(text, 11),
       minute = two_digits(text, 14), second = two_digits(text, 17);
  if (!month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  std::string_view zone = text.substr(19);
  if (zone.starts_with('.')) {
    std::size_t end = 1;
    while (end < zone.size() && zone[end] >= '0' && zone[end] <= '9') ++end;
    if (end == 1) return std::nullopt;
    zone.remove_prefix(end);
  }
  int offset_minutes = 0;
  std::string zone_text = "Z";
  if (zone != "Z" && zone != "z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
    auto oh = two_digits(zone, 1), om = two_digits(zone, 4);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset_minutes = (*oh * 60 + *om) * (zone[0] == '-' ? -1 : 1);
    if (offset_minutes != 0) zone_text = std::string(zone);
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  NormalTime out;
  out.seconds = days * 86'400 + *hour * 3'600 + *minute * 60 + *second - offset_minutes * 60;
  out.text = std::string(text.substr(0, 10)) + "T" + std::string(text.substr(11, 8)) + zone_text;
  return out;
}

std::string cut_utf16(std::string_view text, std::size_t units) {
  std::size_t used = 0, at = 0;
  while (at < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t cost = length == 4 ? 2 : 1;
    if (used + cost > units || at + length > text.size()) break;
    used += cost;
    at += length;
  }
  return std::string(text.substr(0, at));
}

}  // namespace ostrel::social_mirror
