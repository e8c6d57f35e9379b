#include "desktop/interaction_sync/records_link.h"

#if __has_include("desktop/interaction_sync/interaction_records.h")
#include "desktop/interaction_sync/interaction_records.h"
#define OSTREL_RECORD_RULES 1
#endif

namespace ostrel::interaction_sync::records {

using json::Json;

#ifdef OSTREL_RECORD_RULES

Keys match_keys(const Json& document, std::string_view source) {
  auto found = interaction_sync::match_keys(document, source);
  return Keys{std::move(found.keys), std::move(found.instagram_ids)};
}
std::vector<Json> matched_rows(const Json& document, std::string_view source, const Json& matches) {
  return interaction_sync::matched_rows(document, source, matches);
}
Json wire(const Json& row) { return interaction_sync::wire(row); }
std::vector<std::string> row_ids(const std::vector<Json>& rows) { return interaction_sync::queue_ids(rows); }
std::vector<std::string> unknown_person_ids(const std::vector<Json>& rows, const std::set<std::string>& known) {
  return interaction_sync::unknown_person_ids(rows, known);
}
std::vector<Json> reply_observations(const Json& document, std::string_view source, const Json& matches,
                                     std::string_view own_number) {
  return reply_sync::observations(document, source, matches, own_number);
}
std::optional<Json> reply_wire(const Json& row) { return reply_sync::wire(row); }
reply_sync::ReplyOutcome reply_classify(std::uint16_t status, std::optional<std::uint64_t> retry_after,
                                        std::optional<std::string_view> code) {
  return reply_sync::classify(status, retry_after, code);
}
std::vector<Json> cloud_states(const Json& answer, std::string_view name) {
  return reply_sync::cloud_states(answer, name);
}

#else

// Until the record rules are part of the program: nothing is matched, rows
// and bodies take their plain forms, and answers are read by status and code.
namespace {

const Json* text_member(const Json& row, const char* name) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(name);
  return it != row.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

Keys match_keys(const Json&, std::string_view) { return {}; }
std::vector<Json> matched_rows(const Json&, std::string_view, const Json&) { return {}; }
Json wire(const Json& row) {
  Json out = Json::object();
  for (const char* key : {"personId", "source", "direction", "day", "occurredAt"}) {
    out[key] = row.is_object() && row.contains(key) ? row[key] : Json(nullptr);
  }
  return out;
}
std::vector<std::string> row_ids(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    if (auto* id = text_member(row, "id")) out.push_back(id->get<std::string>());
  }
  return out;
}
std::vector<std::string> unknown_person_ids(const std::vector<Json>& rows, const std::set<std::string>& known) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    auto* person = text_member(row, "personId");
    auto* id = text_member(row, "id");
    if (id && (!person || !known.contains(person->get<std::string>()))) out.push_back(id->get<std::string>());
  }
  return out;
}
std::vector<Json> reply_observations(const Json&, std::string_view, const Json&, std::string_view) { return {}; }
std::optional<Json> reply_wire(const Json& row) {
  auto* thread = text_member(row, "threadId");
  auto* source = text_member(row, "source");
  if (!thread || !source) return std::nullopt;
  auto* op = text_member(row, "op");
  Json body{{"source", *source}, {"sourceThreadId", *thread}};
  if (op && *op == "snooze") {
    body["action"] = "snooze";
    auto* until = text_member(row, "snoozeUntil");
    body["snoozeUntil"] = until ? *until : Json(nullptr);
    return body;
  }
  if (op && *op == "resolve") {
    auto* reason = text_member(row, "reason");
    if (!reason) return std::nullopt;
    body["action"] = "resolve";
    body["reason"] = *reason;
    if (auto* at = text_member(row, "respondedAt"); at && *reason == "responded") body["respondedAt"] = *at;
    return body;
  }
  auto* person = text_member(row, "personId");
  auto* received = text_member(row, "receivedAt");
  if (!person || !received) return std::nullopt;
  body["action"] = "upsert";
  body["personId"] = *person;
  body["receivedAt"] = *received;
  return body;
}
reply_sync::ReplyOutcome reply_classify(std::uint16_t status, std::optional<std::uint64_t> retry_after,
                                        std::optional<std::string_view> code) {
  using reply_sync::ReplyVerdict;
  std::string_view c = code.value_or("");
  if (status >= 200 && status <= 299) return {ReplyVerdict::Sent, "", 0};
  if (status == 401 || status == 403) return {ReplyVerdict::Unauthorized, "", 0};
  if (status == 404) {
    bool gone = c == "reply_not_found" || c == "contact_not_found";
    return {gone ? ReplyVerdict::Dropped : ReplyVerdict::NotFound, "", 0};
  }
  if (status == 409) {
    if (c == "contact_deceased") return {ReplyVerdict::Dropped, "", 0};
    if (c == "reply_dismissed") return {ReplyVerdict::Resolved, "dismissed", 0};
    if (c == "reply_responded") return {ReplyVerdict::Resolved, "responded", 0};
    return {ReplyVerdict::Rejected, "", 0};
  }
  if (status == 429) return {ReplyVerdict::RateLimited, "", retry_after.value_or(60)};
  if (status >= 500 && status <= 599) return {ReplyVerdict::ServerError, "", 0};
  return {ReplyVerdict::Rejected, "", 0};
}
std::vector<Json> cloud_states(const Json&, std::string_view) { return {}; }

#endif

}  // namespace ostrel::interaction_sync::records
