#include "desktop/replies/ostrel_inbox/inbox_feed.h"

#include <array>

#include "desktop/sources/messages/unicode_text.h"
#include "desktop/replies/ostrel_inbox/timeline_fields.h"
#include "desktop/shell/web_address.h"

namespace ostrel::ostrel_inbox {
namespace {

using json::Json;
namespace text_rules = local_messages;

constexpr std::array<std::string_view, 6> kNotificationTypes = {"social",   "system",    "birthday",
                                                                 "reminder", "milestone", "achievement"};

const Json kNull = nullptr;

const Json& member(const Json& object, const char* key) {
  if (!object.is_object()) return kNull;
  auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

Json or_null(std::optional<std::string> value) { return value ? Json(std::move(*value)) : Json(nullptr); }

bool flag(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// A JSON number written as an integer of 0 or more; fractions, exponents
// (the reader keeps those as floating point) and negatives are not.
std::optional<std::uint64_t> non_negative(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

std::uint64_t capped(std::uint64_t value) { return value > kMaxCount ? kMaxCount : value; }

Json time_value(const Json& value) {
  if (!value.is_string() || !is_date_time(value.get_ref<const std::string&>())) return nullptr;
  return value;
}

// Reads exactly `width` decimal digits at `at`.
std::optional<int> digits(std::string_view s, std::size_t& at, std::size_t width) {
  if (at + width > s.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    char c = s[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += width;
  return value;
}

bool expect(std::string_view s, std::size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

// Characters below U+0020 other than the line feed, or from U+007F to U+009F.
bool has_forbidden_control(std::u32string_view text) {
  for (char32_t c : text) {
    if (c != U'\n' && text_rules::is_control(c)) return true;
  }
  return false;
}

std::uint64_t utf16_length(std::u32string_view text) {
  std::uint64_t units = 0;
  for (char32_t c : text) units += c > 0xFFFF ? 2 : 1;
  return units;
}

Json highlight(const Json& sent, const Json& raw_snippet, const std::optional<std::string>& snippet) {
  if (!snippet || !raw_snippet.is_string()) return nullptr;
  auto raw = text_rules::decode_utf8(raw_snippet.get_ref<const std::string&>());
  if (!raw || raw->empty() || text_rules::is_white_space(raw->front()) || has_forbidden_control(*raw)) {
    return nullptr;
  }
  auto start = non_negative(member(sent, "start"));
  auto end = non_negative(member(sent, "end"));
  if (!start || !end || *start >= *end) return nullptr;
  auto shown = text_rules::decode_utf8(*snippet);
  if (*end > utf16_length(*shown)) return nullptr;
  if (!utf16_boundary(*snippet, *start) || !utf16_boundary(*snippet, *end)) return nullptr;
  return Json{{"start", *start}, {"end", *end}};
}

std::optional<std::string> href(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& sent = value.get_ref<const std::string&>();
  if (sent.empty() || sent.size() > kMaxHrefBytes || sent[0] != '/' || (sent.size() > 1 && sent[1] == '/')) {
    return std::nullopt;
  }
  auto decoded = text_rules::decode_utf8(sent);
  if (!decoded) return std::nullopt;
  for (char32_t c : *decoded) {
    if (c <= 0x20 || c == U'\\' || text_rules::is_control(c) || text_rules::is_white_space(c)) return std::nullopt;
  }
  return sent;
}

template <typename Clean>
Json cleaned_list(const Json& sent, std::size_t cap, Clean clean) {
  Json out = Json::array();
  if (!sent.is_array()) return out;
  for (const auto& item : sent) {
    if (out.size() >= cap) break;
    if (auto kept = clean(item)) out.push_back(std::move(*kept));
  }
  return out;
}

bool source_flag(const Json& sources, const char* key) {
  const Json& value = member(sources, key);
  return value.is_boolean() ? value.get<bool>() : true;
}

}  // namespace

std::optional<std::string> text(const Json& value, std::size_t limit) { return ostrel_timeline::text(value, limit); }

bool utf16_boundary(std::string_view text, std::uint64_t offset) {
  if (offset == 0) return true;
  auto decoded = text_rules::decode_utf8(text);
  if (!decoded) return false;
  std::uint64_t walked = 0;
  for (char32_t c : *decoded) {
    walked += c > 0xFFFF ? 2 : 1;
    if (walked == offset) return true;
    if (walked > offset) return false;
  }
  return false;
}

bool is_date_time(std::string_view s) {
  std::size_t at = 0;
  auto year = digits(s, at, 4);
  if (!year || !expect(s, at, '-')) return false;
  auto month = digits(s, at, 2);
  if (!month || !expect(s, at, '-')) return false;
  auto day = digits(s, at, 2);
  if (!day || !ostrel_timeline::is_date(s.substr(0, 10))) return false;
  if (at >= s.size() || (s[at] != 'T' && s[at] != 't' && s[at] != ' ')) return false;
  ++at;
  auto hour = digits(s, at, 2);
  if (!hour || *hour > 23 || !expect(s, at, ':')) return false;
  auto minute = digits(s, at, 2);
  if (!minute || *minute > 59 || !expect(s, at, ':')) return false;
  auto second = digits(s, at, 2);
  if (!second || *second > 60) return false;
  if (at < s.size() && s[at] == '.') {
    std::size_t first = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == first) return false;
  }
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) return at + 1 == s.size();
  if (at >= s.size() || (s[at] != '+' && s[at] != '-')) return false;
  ++at;
  auto offset_hours = digits(s, at, 2);
  if (!offset_hours || *offset_hours > 23 || !expect(s, at, ':')) return false;
  auto offset_minutes = digits(s, at, 2);
  return offset_minutes && *offset_minutes <= 59 && at == s.size();
}

std::optional<std::string> action_url(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  auto decoded = text_rules::decode_utf8(value.get_ref<const std::string&>());
  if (!decoded) return std::nullopt;
  std::u32string trimmed = text_rules::trim(*decoded);
  for (char32_t c : trimmed) {
    if (c == U'\\' || text_rules::is_control(c)) return std::nullopt;
  }
  std::string link = text_rules::encode_utf8(trimmed);
  if (link.empty() || link.size() > kMaxActionUrlBytes) return std::nullopt;
  if (link[0] == '/') {
    if (link.size() > 1 && link[1] == '/') return std::nullopt;
    return link;
  }
  auto address = web_address::parse(link);
  if (!address || address->scheme != "https" || !address->host || address->host->empty()) return std::nullopt;
  return link;
}

std::optional<Json> notification_item(const Json& item) {
  auto id = text(member(item, "id"), 80);
  auto title = text(member(item, "title"), 200);
  if (!id || !title) return std::nullopt;
  const Json& sent_type = member(item, "type");
  std::string type = "system";
  if (sent_type.is_string()) {
    for (auto known : kNotificationTypes) {
      if (sent_type.get_ref<const std::string&>() == known) type = known;
    }
  }
  return Json{{"id", *id},
              {"title", *title},
              {"type", type},
              {"body", or_null(text(member(item, "body"), 500))},
              {"actionUrl", or_null(action_url(member(item, "actionUrl")))},
              {"actionLabel", or_null(text(member(item, "actionLabel"), 60))},
              {"read", flag(member(item, "read"))},
              {"needsAction", flag(member(item, "needsAction"))},
              {"createdAt", time_value(member(item, "createdAt"))}};
}

std::optional<Json> approval_item(const Json& item) {
  auto id = text(member(item, "id"), 120);
  auto title = text(member(item, "title"), 240);
  if (!id || !title) return std::nullopt;
  const Json& risk = member(item, "risk");
  return Json{{"id", *id},
              {"title", *title},
              {"kind", or_null(text(member(item, "kind"), 60))},
              {"origin", or_null(text(member(item, "origin"), 80))},
              {"detail", or_null(text(member(item, "detail"), 400))},
              {"risk", risk.is_string() && risk.get_ref<const std::string&>() == "high" ? "high" : "normal"},
              {"createdAt", time_value(member(item, "createdAt"))},
              {"expiresAt", time_value(member(item, "expiresAt"))}};
}

std::optional<Json> question_source(const Json& source) {
  auto label = text(member(source, "label"), 80);
  if (!label) return std::nullopt;
  const Json& sent_date = member(source, "date");
  Json date = nullptr;
  if (sent_date.is_string() && ostrel_timeline::is_date(sent_date.get_ref<const std::string&>())) date = sent_date;
  auto snippet = text(member(source, "snippet"), 200);
  Json range = highlight(member(source, "highlight"), member(source, "snippet"), snippet);
  auto link = href(member(source, "href"));
  Json link_label = nullptr;
  if (link) link_label = text(member(source, "linkLabel"), 40).value_or("Open");
  return Json{{"type", text(member(source, "type"), 40).value_or("unknown")},
              {"label", *label},
              {"date", std::move(date)},
              {"snippet", or_null(std::move(snippet))},
              {"highlight", std::move(range)},
              {"href", or_null(std::move(link))},
              {"linkLabel", std::move(link_label)}};
}

std::optional<Json> question_item(const Json& item) {
  auto id = text(member(item, "id"), 120);
  auto question = text(member(item, "question"), 300);
  if (!id || !question) return std::nullopt;
  auto source = question_source(member(item, "source"));
  return Json{{"id", *id},
              {"kind", or_null(text(member(item, "kind"), 40))},
              {"question", *question},
              {"surface", or_null(text(member(item, "surface"), 120))},
              {"source", source ? std::move(*source) : Json(nullptr)}};
}

Json sanitize_feed(const Json& feed) {
  Json notifications = cleaned_list(member(feed, "notifications"), kMaxNotifications, notification_item);
  const Json& approvals = member(feed, "approvals");
  Json approval_items = cleaned_list(member(approvals, "items"), kMaxApprovals, approval_item);
  Json questions = cleaned_list(member(feed, "questions"), kMaxQuestions, question_item);

  std::uint64_t unread = capped(non_negative(member(feed, "unreadCount")).value_or(0));
  std::uint64_t pending = approval_items.size();
  if (auto sent = non_negative(member(approvals, "pending"))) pending = std::max<std::uint64_t>(capped(*sent), pending);

  const Json& sources = member(feed, "sources");
  return Json{{"status", "ok"},
              {"notifications", std::move(notifications)},
              {"unreadCount", unread},
              {"approvals", {{"pending", pending}, {"items", std::move(approval_items)}}},
              {"questions", std::move(questions)},
              {"sources",
               {{"notifications", source_flag(sources, "notifications")},
                {"approvals", source_flag(sources, "approvals")},
                {"questions", source_flag(sources, "questions")}}}};
}

}  // namespace ostrel::ostrel_inbox
