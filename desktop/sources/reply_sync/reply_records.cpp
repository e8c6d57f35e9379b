#include "desktop/sources/reply_sync/reply_records.h"

#include <array>
#include <charconv>

#include "desktop/sources/interaction_sync/communication_keys.h"
#include "desktop/sources/interaction_sync/interaction_records.h"

namespace ostrel::reply_sync {
namespace {

using json::Json;
using interaction_sync::int64_member;
using interaction_sync::member;
using interaction_sync::string_member;
using recent_interactions::first_chars;
using recent_interactions::trim_white;

constexpr std::size_t kMaxInstagramKeyBytes = 64;
constexpr std::size_t kMaxShortCodeDigits = 6;
constexpr std::size_t kThreadIdChars = 64;
constexpr std::string_view kLidSuffix = "@lid";
// Local parts of senders that never wait for a reply, in the order tried.
constexpr std::array<std::string_view, 11> kNoReplyWords = {
    "noreply",      "no-reply",     "no_reply", "donotreply", "do-not-reply", "do_not_reply",
    "mailer-daemon", "notification", "notifications", "alerts", "bounce"};
constexpr std::array<std::string_view, 4> kStatuses = {"responded", "dismissed", "pending", "snoozed"};

Json time_or_null(const std::optional<std::int64_t>& time) { return time ? Json(*time) : Json(); }

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool no_reply_sender(std::string_view peer) {
  std::string local(peer.substr(0, peer.find('@')));
  for (char& c : local) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view word : kNoReplyWords) {
    if (local == word) return true;
    if (local.size() > word.size() && local.starts_with(word)) {
      const char next = local[word.size()];
      if (next == '+' || next == '-' || next == '.') return true;
    }
  }
  return false;
}

// Short codes and alphanumeric sender names of Messages.
bool automated_messages_sender(std::string_view peer) {
  std::string kept;
  for (char c : peer) {
    if (c != ' ' && c != '(' && c != ')' && c != '-' && c != '.') kept.push_back(c);
  }
  bool digits_only = true;
  bool letter = false;
  for (char c : kept) {
    digits_only = digits_only && ascii_digit(c);
    letter = letter || ascii_letter(c);
  }
  if (digits_only) return kept.size() <= kMaxShortCodeDigits;
  return !kept.starts_with('+') && letter;
}

bool filtered(std::string_view peer, std::string_view source) {
  const std::string_view trimmed = trim_white(peer);
  if (trimmed.find('@') != std::string_view::npos) {
    return !trimmed.ends_with(kLidSuffix) && no_reply_sender(trimmed);
  }
  return source == "messages" && automated_messages_sender(trimmed);
}

Json label_for(const Json& row, const std::string& peer, std::string_view source) {
  std::string name;
  if (const std::string* raw = string_member(row, "name")) name = std::string(trim_white(*raw));
  std::string label;
  if (name.empty()) {
    label = peer;
  } else if (source == "instagram") {
    label.assign(1, '@');
    label.append(name, std::min(name.find_first_not_of('@'), name.size()));
  } else {
    label = name;
  }
  label = first_chars(label, kMaxLabelChars);
  if (trim_white(label).empty()) return Json();
  return label;
}

bool blank(const std::string* text) { return text == nullptr || trim_white(*text).empty(); }

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!ascii_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

unsigned days_in_month(int year, int month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Whole Unix seconds of an RFC 3339 date-time ("2026-05-01T10:00:00Z",
// "…T10:00:00.250+02:00"); none when the text is not one.
std::optional<std::int64_t> rfc3339_seconds(std::string_view text) {
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || static_cast<unsigned>(*day) > days_in_month(*year, *month) ||
      *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    std::size_t end = at + 1;
    while (end < text.size() && ascii_digit(text[end])) ++end;
    if (end == at + 1) return std::nullopt;
    at = end;
  }
  std::int64_t offset = 0;
  if (at + 1 == text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    at += 1;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    auto oh = digits(text, at + 1, 2), om = digits(text, at + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  return days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86'400 +
         *hour * 3600 + *minute * 60 + *second - offset;
}

bool thread_id(const std::string& text) {
  if (text.size() != kThreadIdChars) return false;
  for (char c : text) {
    if (!ascii_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

}  // namespace

std::vector<Json> observations(const Json& document, std::string_view source, const Json& answer,
                               std::string_view own_number) {
  std::vector<Json> out;
  const Json* version = member(document, "schemaVersion");
  if (version == nullptr || interaction_sync::as_int64(*version) != 2) return out;
  if (const std::string* named = string_member(document, "source"); named != nullptr && *named != source) return out;
  const Json* rows = member(document, "rows");
  if (rows == nullptr || !rows->is_array()) return out;

  const std::size_t limit = std::min(rows->size(), kMaxObservedRows);
  for (std::size_t i = 0; i < limit; ++i) {
    const Json& row = (*rows)[i];
    const std::string* peer = string_member(row, "peer");
    if (peer == nullptr || peer->empty() || peer->size() > kMaxPeerBytes) continue;
    auto inbound = int64_member(row, "lastInboundAt");
    auto outbound = int64_member(row, "lastOutboundAt");
    if (!inbound && !outbound) continue;
    auto key = peer_key(source, *peer);
    if (key && !own_number.empty() && *key == own_number) continue;

    Json observation = Json::object();
    observation["peer"] = *peer;
    observation["lastInboundAt"] = time_or_null(inbound);
    observation["lastOutboundAt"] = time_or_null(outbound);
    if (key) observation["key"] = *key;
    if (const std::string* person = interaction_sync::person_for(row, source, answer)) {
      observation["personId"] = *person;
    } else {
      if (filtered(*peer, source)) continue;
      observation["label"] = label_for(row, *peer, source);
    }
    out.push_back(std::move(observation));
  }
  return out;
}

std::optional<std::string> peer_key(std::string_view source, std::string_view peer) {
  if (source != "instagram") return recent_interactions::communication_key(peer);
  const std::string_view name = trim_white(peer);
  if (name.empty() || name.size() > kMaxInstagramKeyBytes) return std::nullopt;
  for (char c : name) {
    if (!ascii_letter(c) && !ascii_digit(c) && c != '_' && c != '.') return std::nullopt;
  }
  return "instagram:" + std::string(name);
}

std::optional<Json> wire(const Json& operation) {
  const std::string* thread = string_member(operation, "threadId");
  const std::string* source = string_member(operation, "source");
  if (thread == nullptr || source == nullptr) return std::nullopt;
  Json body = Json::object();
  body["source"] = *source;
  body["sourceThreadId"] = *thread;
  const std::string* op = string_member(operation, "op");
  if (op != nullptr && *op == "snooze") {
    body["action"] = "snooze";
    const std::string* until = string_member(operation, "snoozeUntil");
    body["snoozeUntil"] = until != nullptr ? Json(*until) : Json();
    return body;
  }
  if (op != nullptr && *op == "resolve") {
    const std::string* reason = string_member(operation, "reason");
    if (reason == nullptr) return std::nullopt;
    body["action"] = "resolve";
    body["reason"] = *reason;
    const std::string* responded = string_member(operation, "respondedAt");
    if (*reason == "responded" && responded != nullptr) body["respondedAt"] = *responded;
    return body;
  }
  const std::string* person = string_member(operation, "personId");
  const std::string* received = string_member(operation, "receivedAt");
  if (person == nullptr || received == nullptr) return std::nullopt;
  body["action"] = "upsert";
  body["personId"] = *person;
  body["receivedAt"] = *received;
  const Json* draft_sync = member(operation, "draftSync");
  if (draft_sync != nullptr && draft_sync->is_boolean() && draft_sync->get<bool>()) {
    body["draftSync"] = true;
    if (const std::string* draft = string_member(operation, "draft"); !blank(draft)) body["draft"] = *draft;
    if (const std::string* summary = string_member(operation, "summary"); !blank(summary)) body["summary"] = *summary;
  }
  return body;
}

ReplyOutcome classify(std::uint16_t status, std::optional<std::uint64_t> retry_after,
                      std::optional<std::string_view> code) {
  const std::string_view c = code.value_or(std::string_view());
  if (status >= 200 && status <= 299) return {ReplyVerdict::Sent};
  if (status == 401 || status == 403) return {ReplyVerdict::Unauthorized};
  if (status == 404) {
    if (code && (c == "reply_not_found" || c == "contact_not_found")) return {ReplyVerdict::Dropped};
    return {ReplyVerdict::NotFound};
  }
  if (status == 409) {
    if (code && c == "contact_deceased") return {ReplyVerdict::Dropped};
    if (code && c == "reply_dismissed") return {ReplyVerdict::Resolved, "dismissed"};
    if (code && c == "reply_responded") return {ReplyVerdict::Resolved, "responded"};
    return {ReplyVerdict::Rejected};
  }
  if (status == 429) return {ReplyVerdict::RateLimited, {}, retry_after.value_or(kDefaultRateLimitSeconds)};
  if (status >= 500 && status <= 599) return {ReplyVerdict::ServerError};
  return {ReplyVerdict::Rejected};
}

std::vector<Json> cloud_states(const Json& answer, std::string_view wire_source) {
  std::vector<Json> out;
  const Json* replies = member(answer, "replies");
  if (replies == nullptr || !replies->is_array()) return out;
  const std::size_t limit = std::min(replies->size(), kMaxCloudItems);
  for (std::size_t i = 0; i < limit; ++i) {
    const Json& item = (*replies)[i];
    const std::string* source = string_member(item, "source");
    const std::string* thread = string_member(item, "sourceThreadId");
    const std::string* status = string_member(item, "status");
    const std::string* received = string_member(item, "receivedAt");
    if (source == nullptr || *source != wire_source || thread == nullptr || !thread_id(*thread) ||
        status == nullptr || std::find(kStatuses.begin(), kStatuses.end(), *status) == kStatuses.end() ||
        received == nullptr) {
      continue;
    }
    auto received_at = rfc3339_seconds(*received);
    if (!received_at || *received_at <= 0) continue;
    std::optional<std::int64_t> until;
    if (const std::string* snooze = string_member(item, "snoozeUntil")) until = rfc3339_seconds(*snooze);
    Json state = Json::object();
    state["sourceThreadId"] = *thread;
    state["status"] = *status;
    state["receivedAt"] = *received_at;
    state["snoozeUntil"] = until && *until > 0 ? Json(*until) : Json();
    out.push_back(std::move(state));
  }
  return out;
}

std::string_view verdict_name(ReplyVerdict verdict) {
  switch (verdict) {
    case ReplyVerdict::Sent: return "Sent";
    case ReplyVerdict::Resolved: return "Resolved";
    case ReplyVerdict::Dropped: return "Dropped";
    case ReplyVerdict::NotFound: return "NotFound";
    case ReplyVerdict::RateLimited: return "RateLimited";
    case ReplyVerdict::Unauthorized: return "Unauthorized";
    case ReplyVerdict::Rejected: return "Rejected";
    case ReplyVerdict::ServerError: return "ServerError";
  }
  return "Rejected";
}

}  // namespace ostrel::reply_sync
