#include "testing/local_account.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <set>

#include "core/crypto.h"
#include "core/uuid.h"

namespace ostrel::testing {

using json::Json;
using Request = LocalAccount::Request;
using Response = LocalAccount::Response;

namespace {

constexpr std::size_t kMaxPeoplePage = 200;
constexpr std::size_t kMaxEventsAnswered = 200;
constexpr std::size_t kMaxUpcomingEvents = 30;
constexpr int kBirthdayNoticeDays = 14;
constexpr const char* kReplySources[] = {"instagram", "imessage", "whatsapp"};
constexpr const char* kArchiveSources[] = {"imessage", "whatsapp", "instagram", "telegram", "messages"};

Response reply(unsigned status, const Json& body) { return FakeAccountService::json(status, body); }
Response refusal(const RequestError& error) { return reply(error.status, error_body(error)); }
Response bad(const std::string& message) { return refusal({400, "invalid_request", message}); }

std::string now_rfc3339() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return out;
}

std::string utc_today() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &parts);
  return out;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

const std::string* text_of(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> uuid_of(const Json& object, const char* key) {
  const std::string* text = text_of(object, key);
  if (text == nullptr) return std::nullopt;
  auto parsed = uuid::parse(*text);
  if (!parsed) return std::nullopt;
  return uuid::hyphenated(*parsed);
}

std::string fresh_uuid() {
  auto id = uuid::random();
  return id ? uuid::hyphenated(*id) : derived_uuid(now_rfc3339() + std::to_string(std::rand()));
}

bool one_of(const std::string& value, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return value == n; });
}

template <std::size_t N>
bool listed(const std::string& value, const char* const (&names)[N]) {
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return value == n; });
}

Json tool_result(const Json& data, bool is_error) {
  Json result = {{"content", Json::array({{{"type", "text"}, {"text", json::dump(data)}}})},
                 {"structuredContent", data}};
  if (is_error) result["isError"] = true;
  return result;
}

Json failure(const std::string& text, bool& is_error) {
  is_error = true;
  return {{"error", text}};
}

std::string escape_html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The setting that lists the seeded records ("contact:<id>", ...).
constexpr char kSeededSetting[] = "seeded";

// The scopes a tool needs; any one of them is enough.
std::vector<std::string> tool_scopes(const std::string& tool) {
  if (tool == "get_events") return {"context.calendar.read", "context.read"};
  if (tool == "log_event" || tool == "update_event") return {"context.calendar.write", "context.write"};
  if (tool == "delete_event") return {"context.delete"};
  if (tool == "get_people" || tool == "search_people" || tool == "get_person") {
    return {"context.people.read", "context.read"};
  }
  if (tool == "delete_person") return {"context.people.delete", "context.delete"};
  return {"context.people.write", "context.write"};
}

constexpr const char* kTools[] = {"get_people",   "search_people",         "get_person",           "create_person",
                                  "update_person", "set_person_account",   "remove_person_account", "get_events",
                                  "log_event",    "update_event"};
constexpr const char* kPersonalTools[] = {"get_events", "delete_event", "get_people"};

bool has_any_scope(const std::string& granted, const std::vector<std::string>& wanted) {
  if (wanted.empty()) return true;
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < granted.size()) {
    std::size_t end = granted.find(' ', at);
    if (end == std::string::npos) end = granted.size();
    words.push_back(granted.substr(at, end - at));
    at = end + 1;
  }
  return std::any_of(wanted.begin(), wanted.end(),
                     [&](const std::string& w) { return std::find(words.begin(), words.end(), w) != words.end(); });
}

}  // namespace

LocalAccount::LocalAccount(FakeAccountService& service, FakeAccountService& storage, FakeOAuth& oauth,
                           LocalAccountStore& store, Options options)
    : service_(service), storage_(storage), oauth_(oauth), store_(store), options_(std::move(options)) {
  add_routes();
  service_.otherwise([this](const Request& r) { return answer(r); });
  storage_.otherwise([this](const Request& r) { return answer_storage(r); });
}

std::string LocalAccount::today() const { return options_.today ? options_.today() : utc_today(); }

bool LocalAccount::apply_seed(const Seed& seed) {
  // Each seeded record is added once: the service starts on the same seed
  // file every time, and the owner's changes since (an edit, a linked
  // account, a deletion) must outlive a restart. The setting lists what was
  // seeded; a record kept from before that list counts as seeded.
  return store_.write([&](LocalAccountStore& s) {
    Json seeded = s.setting(kSeededSetting).value_or(Json::array());
    if (!seeded.is_array()) seeded = Json::array();
    std::set<std::string> done;
    for (const Json& key : seeded) {
      if (key.is_string()) done.insert(key.get<std::string>());
    }
    auto add = [&](const char* kind, const std::string& id, const std::string& order, const Json& body) {
      const std::string key = std::string(kind) + ":" + id;
      if (!done.insert(key).second) return true;
      seeded.push_back(key);
      return s.get(kind, id).has_value() || s.put(kind, {id, order, body});
    };
    for (const Json& c : seed.contacts) {
      if (!add(kind::kContact, c["id"], c["id"], c)) return false;
    }
    for (const Json& e : seed.events) {
      if (!add(kind::kEvent, e["id"], e["event_date"], e)) return false;
    }
    for (const Json& d : seed.timeline) {
      if (!add(kind::kTimelineDay, d["date"], d["date"], d)) return false;
    }
    return s.put_setting(kSeededSetting, seeded);
  });
}

// ---------------------------------------------------------------- dispatch

void LocalAccount::add_routes() {
  auto api = [this](std::string method, std::string path, std::vector<std::string> scopes,
                    std::function<Response(const Request&)> handle) {
    routes_.push_back({std::move(method), "/api/v1/" + path, Audience::Api, std::move(scopes),
                       [handle](const Request& r, const FakeOAuth::Token&) { return handle(r); }});
  };
  const std::vector<std::string> session = {"desktop.session"};
  const std::vector<std::string> interactions = {"context.write"};
  const std::vector<std::string> avatars = {"avatars.write"};

  api("GET", "context", {"context.read", "desktop.session"}, [this](const Request&) {
    const auto people = store_.count(kind::kContact);
    const auto events = store_.count(kind::kEvent);
    return reply(200, {{"owner_id", options_.owner},
                       {"context",
                        {{"people", people},
                         {"events", events},
                         {"total_people", people},
                         {"total_events", events},
                         {"upcoming_events", upcoming_events()},
                         {"built_at", now_rfc3339()}}},
                       {"display_avatars", nullptr}});
  });
  api("GET", "integrations", session, [this](const Request&) {
    // The account's connections, as the outside service lists them: none here.
    return reply(200, {{"owner_id", options_.owner}, {"connections", Json::array()}, {"partial", false}});
  });
  api("GET", "social/mirror/status", session, [this](const Request&) {
    return reply(200, {{"owner_id", options_.owner}, {"enabled", false}, {"operations", Json::array()}});
  });
  api("GET", "desktop/profile", session, [this](const Request&) {
    return reply(200, {{"owner_id", options_.owner}, {"email", options_.email}, {"profile_image_url", nullptr}});
  });
  api("GET", "desktop/contacts", session, [this](const Request& r) { return contact_page(r); });
  api("GET", "desktop/contacts/", session, [this](const Request& r) { return contact_detail(r); });
  api("GET", "desktop/events", session, [this](const Request& r) { return event_page(r); });
  api("GET", "desktop/timeline", session, [this](const Request& r) { return timeline(r); });
  api("GET", "desktop/inbox", session, [this](const Request& r) { return inbox(r); });
  for (const char* method : {"GET", "PUT"}) {
    api(method, "desktop/chat-preferences", session,
        [this](const Request& r) { return document(r, "chat_preferences", "preferences"); });
    api(method, "desktop/agent-name", session,
        [this](const Request& r) { return document(r, "agent_name", "agentName"); });
  }
  api("POST", "desktop/interactions", interactions, [this](const Request& r) { return this->interactions(r); });
  api("POST", "desktop/pending-replies", interactions, [this](const Request& r) { return pending_reply(r); });
  api("GET", "desktop/pending-replies", interactions, [this](const Request& r) { return pending_replies(r); });
  api("POST", "desktop/overnight-digests", interactions, [this](const Request& r) { return overnight_digest(r); });
  api("POST", "desktop/ai-usage", interactions, [this](const Request& r) { return ai_usage(r); });
  api("POST", "desktop/person-photo", avatars, [this](const Request& r) { return person_photo(r); });
  api("POST", "desktop/person-photo/complete", avatars,
      [this](const Request& r) { return upload_complete(r, kind::kPersonPhoto); });
  api("POST", "desktop/source-avatars", avatars, [this](const Request& r) { return source_avatars(r); });
  api("POST", "desktop/source-avatars/complete", avatars,
      [this](const Request& r) { return upload_complete(r, kind::kSourceAvatar); });
  add_archive_routes();

  // The tool endpoints check each tool's own scope.
  routes_.push_back({"POST", "/api/mcp", Audience::Tool, {},
                     [this](const Request& r, const FakeOAuth::Token& t) { return tools(r, t, false); }});
  routes_.push_back({"POST", "/api/mcp/personal", Audience::PersonalTool, {},
                     [this](const Request& r, const FakeOAuth::Token& t) { return tools(r, t, true); }});

  for (const char* page : {"/home", "/inbox", "/contacts", "/contacts/", "/calendar", "/timeline", "/integrations",
                           "/messages"}) {
    routes_.push_back({"GET", page, Audience::None, {},
                       [this](const Request& r, const FakeOAuth::Token&) { return web_page(r); }});
  }
}

const LocalAccount::Route* LocalAccount::find(const Request& request) const {
  for (const Route& route : routes_) {
    if (route.method != request.method) continue;
    if (route.path == request.path) return &route;
    if (route.path.ends_with('/') && request.path.starts_with(route.path) && request.path.size() > route.path.size() &&
        request.path.find('/', route.path.size()) == std::string::npos) {
      return &route;
    }
  }
  return nullptr;
}

std::optional<Response> LocalAccount::refused(const Request& request, Audience audience,
                                              const std::vector<std::string>& scopes,
                                              std::optional<FakeOAuth::Token>& token) {
  if (audience == Audience::None) return std::nullopt;
  auto unauthorized = [](const char* why) {
    Response r = reply(401, {{"error", "invalid_token"}, {"message", why}});
    r.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    return r;
  };
  token = oauth_.bearer_token(request);
  if (!token) {
    return unauthorized(bearer_of(request) ? "The access token is unknown, revoked or expired."
                                           : "The request carries no access token.");
  }
  std::string resource = audience == Audience::Api    ? issuer() + "/api/v1"
                         : audience == Audience::Tool ? issuer() + "/api/mcp"
                                                      : issuer() + "/api/mcp/personal";
  if (token->resource != resource) return unauthorized("The access token is for another resource.");
  if (!has_any_scope(token->scope, scopes)) {
    Response r = reply(403, {{"error", "insufficient_scope"}, {"missing_scopes", scopes}});
    r.headers.emplace_back("WWW-Authenticate", "Bearer error=\"insufficient_scope\", scope=\"" + scopes.front() + "\"");
    return r;
  }
  return std::nullopt;
}

Response LocalAccount::answer(const Request& request) {
  const Route* route = find(request);
  if (route == nullptr) {
    bool known_path = std::any_of(routes_.begin(), routes_.end(), [&](const Route& r) { return r.path == request.path; });
    if (known_path) return refusal({405, "method_not_allowed", "The route does not take this method."});
    return refusal({404, "not_found", "The service has no such route."});
  }
  std::optional<FakeOAuth::Token> token;
  if (auto refusal = refused(request, route->audience, route->scopes, token)) return *refusal;
  return route->handle(request, token ? *token : FakeOAuth::Token{});
}

// ---------------------------------------------------------------- reads

Response LocalAccount::contact_page(const Request& r) {
  auto query = page_query(r, false);
  if (!query) return refusal(query.error());
  // Bodies go out as they are stored: a page is the store's JSON texts
  // joined, not parsed and written again.
  auto found = store_.page_texts(kind::kContact, query->cursor, kContactPageSize + 1);
  const bool more = found.size() > kContactPageSize;
  if (more) found.pop_back();
  Json envelope = {{"owner_id", options_.owner},
                   {"as_of", "contacts-" + std::to_string(store_.version(kind::kContact))},
                   {"next_cursor", more ? Json(found.back().first) : Json()}};
  std::string text = json::dump(envelope);
  std::string items = "\"items\":[";
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i) items += ',';
    items += found[i].second;
  }
  items += "],";
  text.insert(1, items);
  return Response{200, std::move(text), {{"Content-Type", "application/json"}}, {}};
}

Response LocalAccount::contact_detail(const Request& r) {
  auto id = uuid::parse(r.path.substr(std::string("/api/v1/desktop/contacts/").size()));
  if (!id) return bad("A contact is named by its UUID.");
  auto found = store_.get(kind::kContact, uuid::hyphenated(*id));
  if (!found) return reply(404, {{"error", "Contact not found."}, {"code", "contact_not_found"}});
  return reply(200, {{"owner_id", options_.owner}, {"person", found->body}});
}

Response LocalAccount::event_page(const Request& r) {
  auto query = page_query(r, true);
  if (!query) return refusal(query.error());
  auto found = query->all ? store_.page(kind::kEvent, query->cursor, kEventPageSize + 1)
                          : store_.range(kind::kEvent, *query->from, *query->to, query->cursor, kEventPageSize + 1);
  const bool more = found.size() > kEventPageSize;
  if (more) found.pop_back();
  Json items = Json::array();
  for (auto& record : found) items.push_back(std::move(record.body));
  Json body = {{"owner_id", options_.owner}, {"as_of", "events-" + std::to_string(store_.version(kind::kEvent))}};
  if (query->all) {
    body["scope"] = "all";
    body["from"] = nullptr;
    body["to"] = nullptr;
  } else {
    body["from"] = *query->from;
    body["to"] = *query->to;
  }
  body["next_cursor"] = more ? Json(found.back().id) : Json();
  body["items"] = std::move(items);
  return reply(200, body);
}

// The events from today on, soonest first, as the life context lists them;
// an event saved a moment ago is among them at the next read.
Json LocalAccount::upcoming_events() {
  Json out = Json::array();
  for (const auto& record : store_.range(kind::kEvent, today(), "9999-12-31", "", kMaxUpcomingEvents)) {
    const Json& e = record.body;
    Json item = {{"id", e.value("id", record.id)}, {"title", e.value("title", "Untitled")}};
    if (e.contains("event_date")) item["date"] = item["event_date"] = e["event_date"];
    for (const char* key : {"time", "event_time", "end_time", "location", "category"}) {
      if (e.contains(key)) item[key] = e[key];
    }
    out.push_back(std::move(item));
  }
  return out;
}

Json LocalAccount::timeline_day(const std::string& day) {
  Json out = {{"date", day}};
  if (auto held = store_.get(kind::kTimelineDay, day)) {
    for (auto& [key, value] : held->body.items()) out[key] = value;
  }
  Json events = out.contains("events") && out["events"].is_array() ? out["events"] : Json::array();
  for (const auto& record : store_.range(kind::kEvent, day, day, "", kMaxEventsAnswered)) {
    const Json& e = record.body;
    Json item = {{"id", e["id"]}, {"title", e.value("title", "Untitled")}};
    for (const char* key : {"time", "location", "type", "emoji"}) {
      if (e.contains(key)) item[key] = e[key];
    }
    if (e.contains("end_time")) item["endTime"] = e["end_time"];
    events.push_back(std::move(item));
  }
  out["events"] = std::move(events);
  return out;
}

Response LocalAccount::timeline(const Request& r) {
  auto query = timeline_query(r);
  if (!query) return refusal(query.error());
  const std::string today_text = today();
  const std::string end = query->end.value_or(today_text);
  Json days = Json::array();
  for (unsigned i = 0; i < query->days; ++i) days.push_back(timeline_day(add_days(end, -static_cast<int>(i))));
  return reply(200, {{"owner", options_.owner},
                     {"today", today_text},
                     {"end", end},
                     {"next", add_days(end, -static_cast<int>(query->days))},
                     {"days", std::move(days)}});
}

Response LocalAccount::inbox(const Request&) {
  const std::string today_text = today();
  Json notifications = Json::array();
  for (const auto& record : store_.all(kind::kContact)) {
    const std::string* birthday = text_of(record.body, "birthday");
    if (birthday == nullptr || !is_day(*birthday)) continue;
    for (int ahead = 0; ahead <= kBirthdayNoticeDays; ++ahead) {
      std::string day = add_days(today_text, ahead);
      if (day.substr(5) != birthday->substr(5)) continue;
      notifications.push_back({{"id", "birthday-" + record.id + "-" + day.substr(0, 4)},
                               {"title", record.body.value("name", "") + "'s birthday"},
                               {"type", "birthday"},
                               {"body", ahead == 0 ? std::string("Today") : "On " + day},
                               {"read", false},
                               {"needsAction", false},
                               {"createdAt", now_rfc3339()}});
      break;
    }
  }
  const std::size_t unread = notifications.size();
  return reply(200, {{"owner", options_.owner},
                     {"notifications", std::move(notifications)},
                     {"unreadCount", unread},
                     {"approvals", Json::array()},
                     {"questions", Json::array()}});
}

Response LocalAccount::document(const Request& r, const char* key, const char* member) {
  if (r.method == "PUT") {
    auto body = json_object_body(r);
    if (!body) return refusal(body.error());
    if (!body->contains(member)) return bad(std::string("The body holds \"") + member + "\".");
    if (!store_.put_setting(key, (*body)[member])) return reply(500, {{"error", "not_stored"}});
  }
  return reply(200, {{"owner", options_.owner}, {member, store_.setting(key).value_or(Json())}});
}

// ---------------------------------------------------------------- uploads

Response LocalAccount::interactions(const Request& r) {
  auto body = json_object_body(r);
  if (!body) return refusal(body.error());
  const Json* records = body->contains("interactions") ? &(*body)["interactions"] : nullptr;
  if (records == nullptr || !records->is_array()) return bad("The body holds a list \"interactions\".");
  std::vector<StoredRecord> rows;
  for (const Json& record : *records) {
    for (const char* key : {"personId", "source", "direction", "day", "occurredAt"}) {
      if (text_of(record, key) == nullptr) return bad(std::string("Every interaction has a text \"") + key + "\".");
    }
    auto person = uuid_of(record, "personId");
    if (!person || !store_.get(kind::kContact, *person)) {
      return reply(404, {{"error", "Contact not found."}, {"code", "contact_not_found"}});
    }
    const std::string direction = record["direction"], day = record["day"];
    if (!one_of(direction, {"in", "out"}) || !is_day(day)) return bad("An interaction has a direction and a day.");
    std::string id = *person + "|" + record["source"].get<std::string>() + "|" + direction + "|" + day;
    rows.push_back({id, day, record});
  }
  std::size_t added = 0;
  bool stored = store_.write([&](LocalAccountStore& s) {
    for (auto& row : rows) {
      auto held = s.get(kind::kInteraction, row.id);
      // The first message of a day: an earlier time replaces a later one.
      if (held && held->body.value("occurredAt", "") <= row.body.value("occurredAt", "")) continue;
      if (!held) ++added;
      if (!s.put(kind::kInteraction, row)) return false;
    }
    return true;
  });
  if (!stored) return reply(500, {{"error", "not_stored"}});
  return reply(200, {{"accepted", rows.size()}, {"added", added}});
}

Response LocalAccount::pending_reply(const Request& r) {
  auto body = json_object_body(r);
  if (!body) return refusal(body.error());
  const std::string* source = text_of(*body, "source");
  const std::string* thread = text_of(*body, "sourceThreadId");
  const std::string* action = text_of(*body, "action");
  if (source == nullptr || !listed(*source, kReplySources) || thread == nullptr || thread->empty() ||
      action == nullptr || !one_of(*action, {"upsert", "snooze", "resolve"})) {
    return bad("A pending reply names its source, thread and action.");
  }
  const std::string id = *source + "|" + *thread;
  auto held = store_.get(kind::kPendingReply, id);
  Json state = held ? held->body : Json{{"source", *source}, {"sourceThreadId", *thread}};
  if (*action == "upsert") {
    auto person = uuid_of(*body, "personId");
    if (!person || !store_.get(kind::kContact, *person)) {
      return reply(404, {{"error", "contact_not_found"}, {"code", "contact_not_found"}});
    }
    if (text_of(*body, "receivedAt") == nullptr) return bad("An upsert carries \"receivedAt\".");
    state["personId"] = *person;
    state["receivedAt"] = (*body)["receivedAt"];
    state["status"] = "pending";
    state["snoozeUntil"] = nullptr;
    if (body->contains("draftSync")) state["draftSync"] = (*body)["draftSync"];
  } else if (!held) {
    return reply(404, {{"error", "reply_not_found"}, {"code", "reply_not_found"}});
  } else if (*action == "snooze") {
    state["status"] = "snoozed";
    state["snoozeUntil"] = body->value("snoozeUntil", Json());
  } else {
    const std::string* reason = text_of(*body, "reason");
    if (reason == nullptr || !one_of(*reason, {"responded", "dismissed"})) return bad("A resolve gives its reason.");
    state["status"] = *reason;
    if (body->contains("respondedAt")) state["respondedAt"] = (*body)["respondedAt"];
  }
  state["updatedAt"] = now_rfc3339();
  if (!store_.put(kind::kPendingReply, {id, *source, state})) return reply(500, {{"error", "not_stored"}});
  return reply(200, {{"ok", true}, {"reply", state}});
}

Response LocalAccount::pending_replies(const Request& r) {
  auto source = named_field(r, "source", {"instagram", "imessage", "whatsapp"});
  if (!source) return refusal(source.error());
  Json replies = Json::array();
  for (const auto& record : store_.range(kind::kPendingReply, *source, *source, "", 500)) replies.push_back(record.body);
  return reply(200, {{"replies", std::move(replies)}});
}

Response LocalAccount::overnight_digest(const Request& r) {
  auto body = json_object_body(r);
  if (!body) return refusal(body.error());
  std::string id = text_of(*body, "date") ? (*body)["date"].get<std::string>() : crypto::sha256_hex(r.body);
  if (!store_.put(kind::kOvernightDigest, {id, id, *body})) return reply(500, {{"error", "not_stored"}});
  return reply(200, {{"ok", true}, {"id", id}});
}

Response LocalAccount::ai_usage(const Request& r) {
  auto body = json_object_body(r);
  if (!body) return refusal(body.error());
  const Json* days = body->contains("days") ? &(*body)["days"] : nullptr;
  if (days == nullptr || !days->is_array()) return bad("The body holds a list \"days\".");
  for (const Json& day : *days) {
    const std::string* date = text_of(day, "date");
    if (date == nullptr || !is_day(*date)) return bad("Every usage day has a \"date\".");
  }
  bool stored = store_.write([&](LocalAccountStore& s) {
    for (const Json& day : *days) {
      if (!s.put(kind::kAiUsageDay, {day["date"], day["date"], day})) return false;
    }
    return true;
  });
  if (!stored) return reply(500, {{"error", "not_stored"}});
  return reply(200, {{"ok", true}, {"days", days->size()}});
}

std::string LocalAccount::signed_upload(const std::string& object) {
  // The signature is the object's name under a secret of this run, so an
  // address works for its one object and only while the service runs.
  static const std::string kSecret = fresh_uuid();
  std::string token = crypto::sha256_hex(kSecret + "\n" + object);
  return storage_.issuer() + kStoragePath + object + ".jpg?token=" + token;
}

Response LocalAccount::person_photo(const Request& r) {
  auto body = json_object_body(r);
  if (!body) return refusal(body.error());
  const std::string* sha = text_of(*body, "sha256");
  if (sha == nullptr || sha->size() != 64 || sha->find_first_not_of("0123456789abcdef") != std::string::npos) {
    return bad("A photo is declared by its SHA-256 in lower-case hex.");
  }
  if (store_.get(kind::kStoredObject, *sha)) return reply(200, {{"state", "stored"}});
  return reply(200, {{"state", "upload"}, {"signedUrl", signed_upload(*sha)}});
}

Response LocalAccount::source_avatars(const Request& r) {
  auto body = json_object_body(r);
  if (!body) return refusal(body.error());
  if (!body->contains("items") || !(*body)["items"].is_array()) return bad("The body holds a list \"items\".");
  Json answered = Json::array();
  for (const Json& item : (*body)["items"]) {
    const std::string* sha = text_of(item, "sha256");
    if (sha == nullptr || sha->size() != 64 || sha->find_first_not_of("0123456789abcdef") != std::string::npos) {
      return bad("Every avatar is declared by its SHA-256 in lower-case hex.");
    }
    Json element = {{"source", item.value("source", Json())}, {"sha256", *sha}};
    if (store_.get(kind::kStoredObject, *sha)) {
      element["state"] = "stored";
    } else {
      element["state"] = "upload";
      element["signedUrl"] = signed_upload(*sha);
    }
    answered.push_back(std::move(element));
  }
  return reply(200, {{"items", std::move(answered)}});
}

Response LocalAccount::upload_complete(const Request& r, const char* kind_name) {
  auto body = json_object_body(r);
  if (!body) return refusal(body.error());
  Json items = body->contains("items") && (*body)["items"].is_array() ? (*body)["items"] : Json::array({*body});
  for (const Json& item : items) {
    const std::string* sha = text_of(item, "sha256");
    if (sha == nullptr) return bad("A completion names the SHA-256 of its upload.");
    if (!store_.get(kind::kStoredObject, *sha)) return reply(409, {{"error", "upload_missing"}, {"code", "upload_missing"}});
  }
  bool stored = store_.write([&](LocalAccountStore& s) {
    for (const Json& item : items) {
      std::string id = item.value("personId", item.value("source", std::string())) + "|" + item["sha256"].get<std::string>();
      Json kept = item;
      kept["completedAt"] = now_rfc3339();
      if (!s.put(kind_name, {id, item["sha256"], kept})) return false;
    }
    return true;
  });
  if (!stored) return reply(500, {{"error", "not_stored"}});
  return reply(200, {{"ok", true}});
}

Response LocalAccount::answer_storage(const Request& r) {
  if (auto media = store_media_upload(r)) return *media;
  if (r.method != "PUT" || !r.path.starts_with(kStoragePath) || !r.path.ends_with(".jpg")) {
    return refusal({404, "not_found", "The storage service has no such object."});
  }
  std::string object = r.path.substr(std::string(kStoragePath).size());
  object.resize(object.size() - 4);
  auto fields = r.query_fields();
  if (object.find('/') != std::string::npos || signed_upload(object) != storage_.issuer() + r.path + "?token=" + fields["token"]) {
    return refusal({403, "invalid_signature", "The upload address is not one this service signed."});
  }
  if (r.body.empty() || r.body.size() > kMaxUploadBytes) return bad("An upload holds 1 byte to 8 MiB.");
  if (crypto::sha256_hex(r.body) != object) return bad("The upload's bytes do not match the declared SHA-256.");
  Json kept = {{"sha256", object}, {"bytes", r.body.size()}, {"contentType", r.header("content-type")},
               {"storedAt", now_rfc3339()}};
  if (!store_.put(kind::kStoredObject, {object, object, kept})) return reply(500, {{"error", "not_stored"}});
  return reply(200, {{"Key", "ostrel-private/profileImages/" + object + ".jpg"}});
}

// ---------------------------------------------------------------- tools

Response LocalAccount::tools(const Request& r, const FakeOAuth::Token& token, bool personal) {
  auto call = tool_call(r);
  if (!call) {
    Json id = nullptr;
    return reply(call.error().status, {{"jsonrpc", "2.0"}, {"id", id},
                                       {"error", {{"code", -32600}, {"message", call.error().message}}}});
  }
  auto rpc = [&](const Json& result) { return reply(200, {{"jsonrpc", "2.0"}, {"id", call->id}, {"result", result}}); };
  if (call->method == "tools/list") {
    Json listed_tools = Json::array();
    auto add = [&](const char* name) {
      listed_tools.push_back({{"name", name}, {"description", name}, {"inputSchema", {{"type", "object"}}}});
    };
    if (personal) {
      for (const char* name : kPersonalTools) add(name);
    } else {
      for (const char* name : kTools) add(name);
    }
    return rpc({{"tools", std::move(listed_tools)}});
  }
  const bool known = personal ? listed(call->name, kPersonalTools) : listed(call->name, kTools);
  if (!known) {
    return reply(200, {{"jsonrpc", "2.0"}, {"id", call->id},
                       {"error", {{"code", -32602}, {"message", "Unknown tool: " + call->name}}}});
  }
  auto scopes = tool_scopes(call->name);
  if (!has_any_scope(token.scope, scopes)) {
    return reply(403, {{"jsonrpc", "2.0"}, {"id", call->id},
                       {"error", {{"code", -32001},
                                  {"message", "insufficient scope"},
                                  {"data", {{"code", "INSUFFICIENT_SCOPE"}, {"missing_scopes", scopes}}}}}});
  }

  unsigned status = 200;
  {
    std::lock_guard hold(tool_lock_);
    if (++tool_calls_ <= options_.tool_failures) status = 503;
  }
  if (on_tool_call) on_tool_call("tool call: " + call->name + " answered " + std::to_string(status));
  if (status != 200) return reply(503, {{"error", "service unavailable"}});

  bool is_error = false;
  Json data;
  const std::string* request_id = text_of(call->arguments, "request_id");
  if (request_id != nullptr && !request_id->empty()) {
    // Applied once: the write and its answer are kept in one transaction,
    // and a repeat gets the first answer.
    bool kept = store_.write([&](LocalAccountStore& s) {
      if (auto seen = s.get(kind::kToolAnswer, *request_id)) {
        data = seen->body["data"];
        is_error = seen->body.value("isError", false);
        return true;
      }
      data = call_tool(call->name, call->arguments, is_error);
      return s.put(kind::kToolAnswer, {*request_id, call->name, {{"data", data}, {"isError", is_error}}});
    });
    if (!kept) return reply(500, {{"error", "not_stored"}});
  } else {
    bool kept = store_.write([&](LocalAccountStore&) {
      data = call_tool(call->name, call->arguments, is_error);
      return true;
    });
    if (!kept) return reply(500, {{"error", "not_stored"}});
  }
  return rpc(tool_result(data, is_error));
}

Json LocalAccount::call_tool(const std::string& name, const Json& arguments, bool& is_error) {
  if (name == "get_people" || name == "search_people") return people(arguments);
  if (name == "get_person") {
    auto id = uuid_of(arguments, "person_id");
    auto found = id ? store_.get(kind::kContact, *id) : std::nullopt;
    if (!found) return failure("Person not found", is_error);
    return {{"person", found->body}};
  }
  if (name == "create_person") return create_person(arguments, is_error);
  if (name == "update_person") return update_person(arguments, is_error);
  if (name == "set_person_account") return set_person_account(arguments, is_error);
  if (name == "remove_person_account") return remove_person_account(arguments, is_error);
  if (name == "get_events") return events(arguments);
  if (name == "log_event") return log_event(arguments, is_error);
  if (name == "update_event") return update_event(arguments, is_error);
  if (name == "delete_event") return delete_event(arguments, is_error);
  return failure("unknown_tool", is_error);
}

Json LocalAccount::people(const Json& arguments) {
  const std::string query = lower(arguments.value("query", std::string()));
  std::size_t start = 0;
  if (const std::string* cursor = text_of(arguments, "cursor");
      cursor != nullptr && !cursor->empty() && cursor->size() < 10 &&
      cursor->find_first_not_of("0123456789") == std::string::npos) {
    start = std::stoul(*cursor);
  }
  std::size_t limit = kMaxPeoplePage;
  if (arguments.contains("limit") && arguments["limit"].is_number_unsigned()) {
    limit = std::clamp<std::size_t>(arguments["limit"].get<std::size_t>(), 1, kMaxPeoplePage);
  }
  std::vector<Json> matched;
  for (auto& record : store_.all(kind::kContact)) {
    if (!query.empty() && lower(record.body.value("name", "")).find(query) == std::string::npos) continue;
    Json person = record.body;
    if (!person.contains("accounts")) person["accounts"] = Json::array();
    matched.push_back(std::move(person));
  }
  std::sort(matched.begin(), matched.end(),
            [](const Json& a, const Json& b) { return a.value("name", "") < b.value("name", ""); });
  Json page = Json::array();
  for (std::size_t i = start; i < matched.size() && page.size() < limit; ++i) page.push_back(matched[i]);
  const std::size_t end = start + page.size();
  Json out = {{"people", std::move(page)}, {"has_more", end < matched.size()}};
  if (end < matched.size()) out["next_cursor"] = std::to_string(end);
  return out;
}

Json LocalAccount::create_person(const Json& arguments, bool& is_error) {
  Json person = arguments.contains("person") && arguments["person"].is_object() ? arguments["person"] : arguments;
  for (const char* key : {"request_id", "person_id", "id", "accounts"}) person.erase(key);
  const std::string* name = text_of(person, "name");
  if (name == nullptr || name->empty()) return failure("A person needs a name", is_error);
  person["id"] = fresh_uuid();
  person["accounts"] = Json::array();
  person["updated_at"] = now_rfc3339();
  keep_communication_handles(person);
  if (!store_.put(kind::kContact, {person["id"], person["id"], person})) return failure("not_stored", is_error);
  return {{"person", person}, {"verified", true}};
}

Json LocalAccount::update_person(const Json& arguments, bool& is_error) {
  auto id = uuid_of(arguments, "person_id");
  auto found = id ? store_.get(kind::kContact, *id) : std::nullopt;
  if (!found) return failure("Person not found", is_error);
  Json person = found->body;
  const Json& fields = arguments.contains("fields") && arguments["fields"].is_object() ? arguments["fields"] : arguments;
  for (auto& [key, value] : fields.items()) {
    if (key == "person_id" || key == "request_id" || key == "id" || key == "accounts" || key == "fields") continue;
    person[key] = value;
  }
  person["updated_at"] = now_rfc3339();
  keep_communication_handles(person);
  if (!store_.put(kind::kContact, {*id, *id, person})) return failure("not_stored", is_error);
  return {{"ok", true}, {"not_applied", Json::array()}, {"person", person}, {"verified", true}};
}

Json LocalAccount::set_person_account(const Json& arguments, bool& is_error) {
  auto id = uuid_of(arguments, "person_id");
  auto found = id ? store_.get(kind::kContact, *id) : std::nullopt;
  if (!found) return failure("Person not found", is_error);
  if (text_of(arguments, "platform") == nullptr || text_of(arguments, "handle") == nullptr) {
    return failure("An account names its platform and handle", is_error);
  }
  Json account = {{"platform", arguments["platform"]}, {"handle", arguments["handle"]},
                  {"kind", arguments.value("kind", Json())}};
  if (arguments.contains("label")) account["label"] = arguments["label"];
  account["id"] = text_of(arguments, "account_id") ? arguments["account_id"].get<std::string>() : fresh_uuid();
  Json person = found->body;
  Json accounts = person.contains("accounts") && person["accounts"].is_array() ? person["accounts"] : Json::array();
  Json kept = Json::array();
  for (auto& held : accounts) {
    if (held.value("id", "") != account["id"]) kept.push_back(held);
  }
  kept.push_back(account);
  person["accounts"] = std::move(kept);
  person["updated_at"] = now_rfc3339();
  keep_communication_handles(person);
  if (!store_.put(kind::kContact, {*id, *id, person})) return failure("not_stored", is_error);
  return {{"ok", true}, {"account", account}};
}

Json LocalAccount::remove_person_account(const Json& arguments, bool& is_error) {
  const std::string* account_id = text_of(arguments, "account_id");
  if (account_id == nullptr) return failure("An account is named by its id", is_error);
  for (auto& record : store_.all(kind::kContact)) {
    Json& accounts = record.body["accounts"];
    if (!accounts.is_array()) continue;
    for (auto it = accounts.begin(); it != accounts.end(); ++it) {
      if (it->value("id", "") != *account_id) continue;
      Json platform = it->value("platform", Json());
      accounts.erase(it);
      if (!store_.put(kind::kContact, record)) return failure("not_stored", is_error);
      return {{"ok", true}, {"removed", true}, {"account_id", *account_id}, {"platform", platform}};
    }
  }
  return {{"ok", true}, {"removed", false}, {"account_id", *account_id}, {"platform", nullptr}};
}

Json LocalAccount::events(const Json& arguments) {
  const std::string from = arguments.value("from", std::string("0000-01-01")).substr(0, 10);
  const std::string to = arguments.value("to", std::string("9999-12-31")).substr(0, 10);
  const std::string query = lower(arguments.value("query", std::string()));
  std::size_t limit = kMaxEventsAnswered;
  if (arguments.contains("limit") && arguments["limit"].is_number_unsigned()) {
    limit = std::clamp<std::size_t>(arguments["limit"].get<std::size_t>(), 1, kMaxEventsAnswered);
  }
  Json found = Json::array();
  for (const auto& record : store_.all(kind::kEvent)) {
    if (record.sort < from || record.sort > to) continue;
    if (!query.empty() && lower(record.body.value("title", "")).find(query) == std::string::npos) continue;
    found.push_back(record.body);
    if (found.size() == limit) break;
  }
  return {{"events", std::move(found)}};
}

Json LocalAccount::log_event(const Json& arguments, bool& is_error) {
  Json event = arguments;
  for (const char* key : {"request_id", "visibility", "id", "event_id"}) event.erase(key);
  const std::string* title = text_of(event, "title");
  const std::string* day = text_of(event, "event_date");
  if (title == nullptr || title->empty() || day == nullptr || day->size() < 10 || !is_day(day->substr(0, 10))) {
    return failure("An event needs a title and an event_date", is_error);
  }
  event["id"] = fresh_uuid();
  event["updated_at"] = now_rfc3339();
  if (!store_.put(kind::kEvent, {event["id"], day->substr(0, 10), event})) return failure("not_stored", is_error);
  return {{"event", event}, {"verified", true}};
}

Json LocalAccount::update_event(const Json& arguments, bool& is_error) {
  auto id = uuid_of(arguments, "event_id");
  auto found = id ? store_.get(kind::kEvent, *id) : std::nullopt;
  if (!found) return failure("event not found", is_error);
  Json event = found->body;
  for (auto& [key, value] : arguments.items()) {
    if (key != "event_id" && key != "request_id" && key != "id" && key != "visibility") event[key] = value;
  }
  const std::string* day = text_of(event, "event_date");
  if (day == nullptr || day->size() < 10 || !is_day(day->substr(0, 10))) return failure("Invalid event_date", is_error);
  event["updated_at"] = now_rfc3339();
  if (!store_.put(kind::kEvent, {*id, day->substr(0, 10), event})) return failure("not_stored", is_error);
  return {{"event", event}, {"verified", true}};
}

Json LocalAccount::delete_event(const Json& arguments, bool& is_error) {
  auto id = uuid_of(arguments, "event_id");
  if (!id || !store_.get(kind::kEvent, *id)) return failure("event not found", is_error);
  if (!store_.remove(kind::kEvent, *id)) return failure("not_stored", is_error);
  return {{"ok", true}, {"deleted", true}, {"event_id", *id}};
}

// ---------------------------------------------------------------- web app pages

Response LocalAccount::web_page(const Request& r) {
  std::string title = r.path.substr(1);
  unsigned status = 200;
  auto fields = r.query_fields();
  if (r.path == "/home" && fields["settings"] == "1" && !fields["settingsTab"].empty()) {
    title = "settings · " + fields["settingsTab"];
  }
  std::string body;
  auto section = [&](const std::string& heading, const std::vector<std::string>& lines, const std::string& none) {
    body += "<section class=\"card\"><h2>" + escape_html(heading) + "</h2>";
    if (lines.empty()) body += "<p class=\"none\">" + escape_html(none) + "</p>";
    else {
      body += "<ul>";
      for (const auto& line : lines) body += "<li>" + escape_html(line) + "</li>";
      body += "</ul>";
    }
    body += "</section>";
  };
  auto contacts = [&] {
    std::vector<std::string> lines;
    for (const auto& c : store_.all(kind::kContact)) {
      std::string line = c.body.value("name", "");
      if (const std::string* email = text_of(c.body, "email")) line += " · " + *email;
      if (const std::string* birthday = text_of(c.body, "birthday")) line += " · born " + *birthday;
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    section("Contacts (" + std::to_string(lines.size()) + ")", lines, "No contacts yet.");
  };
  auto events = [&] {
    std::vector<std::string> lines;
    for (const auto& e : store_.all(kind::kEvent)) {
      std::string line = e.sort + " · " + e.body.value("title", "");
      if (const std::string* time = text_of(e.body, "time")) line += " at " + *time;
      lines.push_back(line);
    }
    section("Events (" + std::to_string(lines.size()) + ")", lines, "No events yet.");
  };
  auto timeline = [&] {
    std::vector<std::string> lines;
    for (const auto& d : store_.all(kind::kTimelineDay)) {
      lines.push_back(d.id + (text_of(d.body, "story") ? " · " + d.body["story"].get<std::string>() : std::string()));
    }
    section("Timeline days (" + std::to_string(lines.size()) + ")", lines, "No timeline days yet.");
  };
  auto uploads = [&] {
    std::vector<std::string> lines;
    const std::pair<const char*, const char*> kinds[] = {
        {kind::kInteraction, "interaction records"},   {kind::kPendingReply, "pending replies"},
        {kind::kOvernightDigest, "overnight digests"}, {kind::kAiUsageDay, "AI usage days"},
        {kind::kStoredObject, "uploaded pictures"},    {kind::kPersonPhoto, "person photos"},
        {kind::kSourceAvatar, "source avatars"},       {kind::kMessageConsent, "archive sources with consent"},
        {kind::kMessageRow, "archived messages"},      {kind::kMessageMedia, "archived media"}};
    for (const auto& [k, label] : kinds) lines.push_back(std::to_string(store_.count(k)) + " " + label);
    section("What this computer sent", lines, "");
  };
  auto birthdays = [&] {
    Response feed = inbox(r);
    auto parsed = json::parse_strict(feed.body);
    std::vector<std::string> lines;
    if (parsed) {
      for (const auto& n : (*parsed)["notifications"]) lines.push_back(n.value("title", "") + " · " + n.value("body", ""));
    }
    section("Notifications", lines, "Nothing new.");
  };
  auto archived = [&] {
    auto lines = archived_lines();
    section("Archived messages (" + std::to_string(lines.size()) + ")", lines, "No messages backed up yet.");
  };
  // A contact's page, as the web app names it: by its id, by its whole name
  // ("ada-lovelace") or by its first name ("ada").
  auto contact = [&] {
    const std::string key = lower(r.path.substr(std::string("/contacts/").size()));
    auto slug = [](const std::string& name) {
      std::string out;
      for (char c : lower(name)) {
        if (std::isalnum(static_cast<unsigned char>(c))) out += c;
        else if (!out.empty() && out.back() != '-') out += '-';
      }
      while (out.ends_with('-')) out.pop_back();
      return out;
    };
    for (const auto& c : store_.all(kind::kContact)) {
      const std::string name = c.body.value("name", "");
      const std::string whole = slug(name);
      if (key != lower(c.id) && key != whole && key != whole.substr(0, whole.find('-'))) continue;
      title = "contacts · " + name;
      std::vector<std::string> lines;
      for (const char* field : {"email", "phone", "birthday"}) {
        if (const std::string* value = text_of(c.body, field)) lines.push_back(std::string(field) + ": " + *value);
      }
      section(name, lines, "Nothing else is known of this contact.");
      return;
    }
    status = 404;
    title = "contacts · not found";
    section("No such contact", {}, "This account has no contact named " + key + ".");
  };
  if (r.path.starts_with("/contacts/")) contact();
  else if (r.path == "/messages") archived();
  else if (r.path == "/contacts") contacts();
  else if (r.path == "/calendar") events();
  else if (r.path == "/timeline") { timeline(); events(); }
  else if (r.path == "/inbox") birthdays();
  else if (r.path == "/integrations") uploads();
  else if (title.starts_with("settings")) {
    section("Account", {"Signed in as " + options_.email}, "");
    const std::string tab = fields["settingsTab"];
    if (tab == "calendars") events();
    else if (tab == "life-graph") { contacts(); timeline(); }
    else if (tab == "notifications") birthdays();
    else uploads();
  } else {
    birthdays();
    contacts();
    events();
    uploads();
    archived();
  }
  std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Ostrel (local) · " + escape_html(title) +
      "</title><style>"
      "body{margin:0;font:15px/1.5 sans-serif;background:#0d1117;color:#e6edf3}"
      "header{background:linear-gradient(90deg,#2f81f7,#a371f7);color:#fff;padding:20px 32px;font-size:20px}"
      "main{padding:24px 32px}.card{background:#161b22;border:1px solid #30363d;border-radius:8px;padding:16px;"
      "margin:12px 0}h2{font-size:16px;margin:0 0 8px}.none{color:#8b949e}"
      "</style></head><body><header>Ostrel &middot; " + escape_html(title) + "</header><main>" +
      "<p>The local account service, standing in for the Ostrel web app on this computer, holds this for " +
      escape_html(options_.email) + ".</p>" + body + "</main></body></html>";
  return Response{status, std::move(page), {{"Content-Type", "text/html; charset=utf-8"}}, options_.web_delay};
}

}  // namespace ostrel::testing
