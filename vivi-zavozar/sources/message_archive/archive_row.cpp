#include "sources/message_archive/archive_row.h"

#include <algorithm>
#include <array>
#include <set>

#include "sources/message_archive/archive_common.h"
#include "text/text_rules.h"

namespace ostrel::worker::message_archive {

namespace {

constexpr std::size_t kMaxPeerBytes = 320;
constexpr std::size_t kMaxNativeIdBytes = 200;
constexpr std::size_t kMaxPersonIdBytes = 200;
constexpr std::size_t kMaxTitleChars = 120;
constexpr std::size_t kMaxAccountBytes = 200;
constexpr std::size_t kMaxTextChars = 8000;
constexpr std::size_t kMaxAttachments = 10;
constexpr std::int64_t kMaxPosition = 9;
constexpr std::uint64_t kMaxMediaBytes = 26'214'400;
constexpr std::size_t kMaxLocatorBytes = 4096;
constexpr std::size_t kMaxUrlBytes = 4096;
constexpr std::size_t kMaxActorBytes = 200;
constexpr std::size_t kMaxEmojiBytes = 64;
constexpr std::size_t kMaxEmojiChars = 16;
constexpr std::int64_t kEndOfYear9999 = 253'402'300'800;
constexpr std::int64_t kFutureSlack = 300;

constexpr std::array<std::string_view, 10> kMimeTypes = {
    "image/jpeg", "image/png",       "image/gif", "image/webp", "image/heic",
    "video/mp4",  "video/quicktime", "audio/mp4", "audio/ogg",  "application/pdf"};

std::optional<std::string> optional_text(const json::Json& row, const char* key) {
  const auto& value = row.at(key);
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

bool bytes_without_controls(std::string_view text, std::size_t min, std::size_t max) {
  return text.size() >= min && text.size() <= max && text::free_of_controls(text);
}

bool text_ok(const std::optional<std::string>& body) {
  if (!body) return true;
  auto chars = text::char_count(*body);
  return chars && *chars >= 1 && *chars <= kMaxTextChars && controls_free_except_breaks(*body);
}

bool download_ok(const ArchiveDownload& d) {
  bool address = d.kind == "telegram" ? telegram_job(d.url)
                 : d.kind == "photo" || d.kind == "video" ? d.url.size() >= 8 && d.url.starts_with("https://")
                                                          : false;
  if (!address || d.position > kMaxPosition || d.url.size() > kMaxUrlBytes) return false;
  auto points = text::code_points(d.url);
  return points && std::none_of(points->begin(), points->end(), [](char32_t c) {
           return c < 0x20 || (c >= 0x7f && c <= 0x9f) || text::unicode_space(c);
         });
}

bool reaction_ok(const ArchiveReaction& r) {
  if (!bytes_without_controls(r.actor, 1, kMaxActorBytes)) return false;
  if (!r.emoji) return true;
  auto chars = text::char_count(*r.emoji);
  return bytes_without_controls(*r.emoji, 1, kMaxEmojiBytes) && chars && *chars <= kMaxEmojiChars;
}

bool digits_without_zero_lead(std::string_view digits, std::size_t max) {
  return text::ascii_digits(digits, 1, max) && digits.front() != '0';
}

// A list entry's slot for ordering: its position when that is a
// non-negative integer, else 0.
std::uint64_t sort_position(const json::Json& item) {
  if (!item.is_object()) return 0;
  auto it = item.find("position");
  if (it == item.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

void sort_by_position(json::Json& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const json::Json& a, const json::Json& b) { return sort_position(a) < sort_position(b); });
}

}  // namespace

bool ArchiveMedia::valid() const {
  return position <= kMaxPosition && std::find(kMimeTypes.begin(), kMimeTypes.end(), mime) != kMimeTypes.end() &&
         bytes >= 1 && bytes <= kMaxMediaBytes && key_shape(sha256) && !locator.empty() &&
         locator.size() <= kMaxLocatorBytes && locator.find('\0') == std::string::npos;
}

json::Json ArchiveMedia::encode() const {
  return {{"position", position}, {"mime", mime}, {"bytes", bytes}, {"sha256", sha256}, {"locator", locator}};
}

ArchiveInput ArchiveInput::from(const json::Json& row) {
  ArchiveInput in;
  in.peer = row.at("peer").get<std::string>();
  in.native_id = row.at("nativeId").get<std::string>();
  in.person_id = optional_text(row, "personId");
  in.title = optional_text(row, "title");
  in.direction = row.at("direction").get<std::string>();
  in.sent_at = row.at("sentAt").get<std::int64_t>();
  in.text = optional_text(row, "text");
  for (const auto& m : row.at("media")) {
    in.media.push_back({m.at("position").get<std::int64_t>(), m.at("mime").get<std::string>(),
                        m.at("bytes").get<std::uint64_t>(), m.at("sha256").get<std::string>(),
                        m.at("locator").get<std::string>()});
  }
  in.kind = row.at("kind").get<std::string>();
  in.revision = row.at("revision").get<std::int64_t>();
  in.provenance = row.at("provenance").get<std::string>();
  in.account = row.at("account").get<std::string>();
  if (const auto& r = row.at("reaction"); !r.is_null()) {
    in.reaction = ArchiveReaction{r.at("actor").get<std::string>(), optional_text(r, "emoji")};
  }
  for (const auto& d : row.at("downloads")) {
    in.downloads.push_back({d.at("position").get<std::int64_t>(), d.at("kind").get<std::string>(),
                            d.at("url").get<std::string>()});
  }
  for (const auto& u : row.at("unavailable")) {
    in.unavailable.push_back({u.at("position").get<std::int64_t>(), u.at("reason").get<std::string>()});
  }
  in.inherit = row.at("inherit").get<bool>();
  return in;
}

bool ArchiveInput::valid(std::int64_t now) const {
  if (!bytes_without_controls(peer, 1, kMaxPeerBytes)) return false;
  if (kind == "forget" ? !native_id.empty() : !bytes_without_controls(native_id, 1, kMaxNativeIdBytes)) return false;
  if (person_id) {
    auto trimmed = text::trim_unicode_space(*person_id);
    if (!bytes_without_controls(*person_id, 1, kMaxPersonIdBytes) || !trimmed || trimmed->size() != person_id->size()) {
      return false;
    }
  }
  if (title) {
    auto chars = text::char_count(*title);
    if (!chars || *chars > kMaxTitleChars || !text::free_of_controls(*title)) return false;
  }
  if (revision < 0 || revision > kMaxSafeInteger) return false;
  if (provenance != "live" && provenance != "history") return false;
  if (account.size() > kMaxAccountBytes || !text::free_of_controls(account)) return false;

  if (inherit) return kind == "upsert" && !has_attachments() && text_ok(text) && revision >= 1 && !reaction;
  if (kind == "upsert") {
    if (direction != "in" && direction != "out") return false;
    if (sent_at < kFirstTime || sent_at >= kEndOfYear9999 || sent_at > now + kFutureSlack) return false;
    if (!text_ok(text) || (!text && !has_attachments()) || reaction) return false;
    if (media.size() + downloads.size() + unavailable.size() > kMaxAttachments) return false;
    std::set<std::int64_t> slots;
    for (const auto& m : media) {
      if (!m.valid() || !slots.insert(m.position).second) return false;
    }
    for (const auto& d : downloads) {
      if (!download_ok(d) || !slots.insert(d.position).second) return false;
    }
    for (const auto& u : unavailable) {
      if (u.position > kMaxPosition || !unavailable_reason(u.reason) || !slots.insert(u.position).second) return false;
    }
    return true;
  }
  if (kind == "delete") return !text && !has_attachments() && !reaction;
  if (kind == "forget") return !text && !has_attachments() && !reaction && !person_id && !title;
  if (kind == "reaction") return !text && !has_attachments() && reaction && reaction_ok(*reaction);
  return false;
}

bool telegram_job(std::string_view url) {
  constexpr std::string_view kPrefix = "tg-media:";
  if (!url.starts_with(kPrefix)) return false;
  url.remove_prefix(kPrefix.size());
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  return digits_without_zero_lead(url.substr(0, colon), 20) && digits_without_zero_lead(url.substr(colon + 1), 10);
}

bool unavailable_reason(std::string_view reason) {
  return reason == "expired" || reason == "too_large" || reason == "download_failed" || reason == "unsupported_type";
}

std::string media_list(const ArchiveInput& row) {
  json::Json list = json::Json::array();
  for (const auto& m : row.media) list.push_back(m.encode());
  for (const auto& u : row.unavailable) {
    list.push_back({{"position", u.position}, {"reason", u.reason}, {"state", "unavailable"}});
  }
  sort_by_position(list);
  return json::dump(list);
}

Result<std::string> add_media(std::string_view stored, const json::Json& item) {
  auto list = json::parse_strict(stored);
  if (!list || !list->is_array()) return std::unexpected(Error::Storage);
  const json::Json slot = item.at("position");
  json::Json kept = json::Json::array();
  for (auto& element : *list) {
    json::Json position = element.is_object() && element.contains("position") ? element["position"] : json::Json(nullptr);
    if (position != slot) kept.push_back(std::move(element));
  }
  kept.push_back(item);
  sort_by_position(kept);
  return json::dump(kept);
}

}  // namespace ostrel::worker::message_archive
