#include "desktop/sources/telegram_helper/archive_rows.h"

#include <array>
#include <chrono>

#include "desktop/sources/telegram_helper/telegram_checks.h"

namespace ostrel::whatsapp_archive {

namespace {

using json::Json;

constexpr std::string_view kTelegramPeer = "telegram:user:";

struct Taken {
  std::string_view mime;
  std::uint64_t limit;
};
constexpr std::uint64_t kSmall = 10'485'760;
constexpr std::uint64_t kLarge = 26'214'400;
constexpr std::array<Taken, 11> kTaken = {{{"image/jpeg", kSmall},
                                           {"image/png", kSmall},
                                           {"image/gif", kSmall},
                                           {"image/webp", kSmall},
                                           {"image/heic", kSmall},
                                           {"application/pdf", kSmall},
                                           {"audio/mp4", kLarge},
                                           {"audio/x-m4a", kLarge},
                                           {"audio/ogg", kLarge},
                                           {"video/mp4", kLarge},
                                           {"video/quicktime", kLarge}}};

std::optional<std::string> text_of(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// At most 8,000 characters, and no control character but tab, line feed
// and carriage return.
bool archive_text(std::string_view text) {
  std::size_t chars = 0;
  bool allowed = true;
  telegram_helper::for_each_code_point(text, [&](char32_t point) {
    bool allowed_break = point == '\t' || point == '\n' || point == '\r';
    allowed = (allowed_break || !(point < 0x20 || (point >= 0x7F && point <= 0x9F))) && ++chars <= kMaxArchiveTextChars;
    return allowed;
  });
  return allowed;
}

int digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

std::optional<std::int64_t> rfc3339_seconds(std::string_view text) {
  if (!telegram_helper::valid_time(text)) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year(digits(text, 0, 4)), month(unsigned(digits(text, 5, 2))),
                            day(unsigned(digits(text, 8, 2)))};
  if (!date.ok()) return std::nullopt;
  std::int64_t seconds = sys_days(date).time_since_epoch() / std::chrono::seconds(1);
  seconds += digits(text, 11, 2) * 3600 + digits(text, 14, 2) * 60 + digits(text, 17, 2);
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") return seconds;
  if (zone.size() != 6) return std::nullopt;
  std::int64_t offset = digits(zone, 1, 2) * 3600 + digits(zone, 4, 2) * 60;
  return zone[0] == '+' ? seconds - offset : seconds + offset;
}

std::optional<Json> to_input(const Json& row, const std::string& account, const std::filesystem::path&,
                             std::int64_t now) {
  if (!row.is_object()) return std::nullopt;
  const std::string kind = text_of(row, "kind").value_or("");
  const std::string peer = text_of(row, "peer").value_or("");
  const std::string id = text_of(row, "id").value_or("");
  auto revision = row.find("revision");
  if (peer.empty() || revision == row.end() || !revision->is_number_integer() || revision->get<std::int64_t>() < 0) {
    return std::nullopt;
  }
  const std::uint64_t rev = revision->get<std::uint64_t>();
  const auto text = text_of(row, "text");
  if (text && !archive_text(*text)) return std::nullopt;

  Json input{{"peer", peer},
             {"nativeId", id},
             {"account", account},
             {"revision", rev},
             {"provenance", text_of(row, "provenance").value_or("live")}};
  if (kind == "edit") {
    if (rev == 0 || row.value("mediaUnchanged", Json()) != true) return std::nullopt;
    input["kind"] = "upsert";
    input["inherit"] = true;
    if (text) input["text"] = *text;
    return input;
  }
  if (kind == "delete") {
    input["kind"] = "delete";
    return input;
  }
  if (kind == "reaction") {
    auto reaction = row.find("reaction");
    if (reaction == row.end() || !reaction->is_object()) return std::nullopt;
    Json emoji = reaction->value("emoji", Json());
    if (!emoji.is_null() && (!emoji.is_string() || telegram_helper::char_count(emoji.get<std::string>()) > 16)) {
      return std::nullopt;
    }
    input["kind"] = "reaction";
    input["reaction"] = {{"actor", text_of(*reaction, "actor") == "peer" ? peer : std::string("self")},
                         {"emoji", std::move(emoji)}};
    return input;
  }
  if (kind == "forget") {
    if (!id.empty()) return std::nullopt;
    input["kind"] = "forget";
    return input;
  }
  if (kind != "upsert") return std::nullopt;

  auto sent = text_of(row, "sentAt");
  auto sent_at = sent ? rfc3339_seconds(*sent) : std::nullopt;
  if (!sent_at || *sent_at < kFirstArchiveTime || *sent_at > now + kFutureSlack) return std::nullopt;
  const auto direction = text_of(row, "direction");
  if (direction != "in" && direction != "out") return std::nullopt;
  const Json media = row.value("media", Json::array());
  if (!media.is_array() || (!text && media.empty())) return std::nullopt;

  Json unavailable = Json::array(), downloads = Json::array();
  for (std::size_t position = 0; position < media.size(); ++position) {
    const Json& item = media[position];
    auto gone = item.is_object() ? text_of(item, "unavailable") : std::nullopt;
    if (gone) {
      unavailable.push_back({{"position", position}, {"reason", *gone}});
      continue;
    }
    auto mime = item.is_object() ? text_of(item, "mime") : std::nullopt;
    const Taken* taken = nullptr;
    for (const auto& entry : kTaken) {
      if (mime && entry.mime == *mime) taken = &entry;
    }
    auto size = item.is_object() ? item.find("bytes") : item.end();
    if (taken == nullptr) {
      unavailable.push_back({{"position", position}, {"reason", "unsupported_type"}});
    } else if (size != item.end() && size->is_number_integer() && size->get<std::int64_t>() > 0 &&
               size->get<std::uint64_t>() > taken->limit) {
      unavailable.push_back({{"position", position}, {"reason", "too_large"}});
    } else if (!peer.starts_with(kTelegramPeer)) {
      unavailable.push_back({{"position", position}, {"reason", "unsupported_type"}});
    } else {
      downloads.push_back({{"position", position},
                           {"kind", "telegram"},
                           {"url", "tg-media:" + peer.substr(kTelegramPeer.size()) + ":" + id}});
    }
  }
  input["kind"] = "upsert";
  input["direction"] = *direction;
  input["sentAt"] = *sent_at;
  if (text) input["text"] = *text;
  if (!unavailable.empty()) input["unavailable"] = std::move(unavailable);
  if (!downloads.empty()) input["downloads"] = std::move(downloads);
  return input;
}

}  // namespace ostrel::whatsapp_archive
