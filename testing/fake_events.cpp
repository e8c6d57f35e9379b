#include "testing/fake_events.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace ostrel::testing {

using json::Json;

FakeEvents::FakeEvents(FakeAccountService& service, std::string owner) : service_(service), owner_(std::move(owner)) {
  service_.on("GET", "/api/v1/desktop/events", [this](const FakeAccountService::Request& r) { return page(r); });
}

void FakeEvents::set_events(std::vector<Json> events) {
  std::sort(events.begin(), events.end(),
            [](const Json& a, const Json& b) { return a["id"].get<std::string>() < b["id"].get<std::string>(); });
  std::lock_guard guard(lock_);
  events_ = std::move(events);
}

void FakeEvents::set_as_of(std::string as_of) {
  std::lock_guard guard(lock_);
  as_of_ = std::move(as_of);
}

void FakeEvents::set_page_size(std::size_t size) {
  std::lock_guard guard(lock_);
  page_size_ = size;
}

void FakeEvents::fail_request(std::size_t n, unsigned status) {
  std::lock_guard guard(lock_);
  faults_[served_ + n] = status;
}

void FakeEvents::edit_request(std::size_t n, Edit edit) {
  std::lock_guard guard(lock_);
  edits_[served_ + n] = std::move(edit);
}

void FakeEvents::edit_every_request(Edit edit) {
  std::lock_guard guard(lock_);
  every_ = std::move(edit);
}

std::vector<std::map<std::string, std::string>> FakeEvents::page_requests() {
  std::lock_guard guard(lock_);
  return asked_;
}

Json FakeEvents::event(const std::string& id, const std::string& title, const std::string& day, Json extra) {
  extra["id"] = id;
  extra["title"] = title;
  extra["event_date"] = day;
  return extra;
}

std::vector<Json> FakeEvents::numbered(int count, int days) {
  std::vector<Json> out;
  for (int i = 0; i < count; ++i) {
    char id[16], day[16];
    std::snprintf(id, sizeof id, "e-%05d", i);
    std::snprintf(day, sizeof day, "2025-01-%02d", 1 + i % std::clamp(days, 1, 28));
    out.push_back(event(id, "Event " + std::to_string(i), day));
  }
  return out;
}

FakeAccountService::Response FakeEvents::page(const FakeAccountService::Request& request) {
  auto fields = request.query_fields();
  std::lock_guard guard(lock_);
  asked_.push_back(fields);
  const std::size_t n = served_++;
  if (auto fault = faults_.find(n); fault != faults_.end()) {
    return FakeAccountService::json(fault->second, {{"error", "scripted"}});
  }
  const bool all = fields["scope"] == "all";
  const std::string& cursor = fields["cursor"];
  auto wanted = [&](const Json& e) {
    if (e["id"].get<std::string>() <= cursor) return false;
    if (all) return true;
    const std::string day = e.value("event_date", "");
    return day >= fields["from"] && day <= fields["to"];
  };
  Json items = Json::array();
  bool more = false;
  for (const Json& e : events_) {
    if (!wanted(e)) continue;
    if (items.size() == page_size_) {
      more = true;
      break;
    }
    items.push_back(e);
  }
  Json body = {{"owner_id", owner_}, {"as_of", as_of_}};
  if (all) {
    body["scope"] = "all";
    body["from"] = nullptr;
    body["to"] = nullptr;
  } else {
    body["from"] = fields["from"];
    body["to"] = fields["to"];
  }
  body["next_cursor"] = more ? items.back()["id"] : Json();
  body["items"] = std::move(items);
  if (auto edit = edits_.find(n); edit != edits_.end()) edit->second(body);
  if (every_) every_(body);
  return FakeAccountService::json(200, body);
}

}  // namespace ostrel::testing

namespace ostrel::testing {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Json tool_result(const Json& data) {
  return {{"content", Json::array({{{"type", "text"}, {"text", json::dump(data)}}})}, {"structuredContent", data}};
}

}  // namespace

FakeCalendarTools::FakeCalendarTools(FakeAccountService& service) : tools_service_(service) {
  service.on("POST", "/api/mcp", [this](const FakeAccountService::Request& r) { return answer(r); });
}

void FakeCalendarTools::set_events(std::vector<Json> events) {
  std::lock_guard hold(lock_);
  events_ = std::move(events);
}

std::vector<Json> FakeCalendarTools::events() {
  std::lock_guard hold(lock_);
  return events_;
}

void FakeCalendarTools::fault(std::size_t call, Fault fault) {
  std::lock_guard hold(lock_);
  faults_[served_ + call] = fault;
}

std::vector<Json> FakeCalendarTools::calls() {
  std::lock_guard hold(lock_);
  return calls_;
}

std::vector<Json> FakeCalendarTools::calls_of(const std::string& name) {
  std::vector<Json> out;
  for (auto& call : calls()) {
    if (call["name"] == name) out.push_back(call);
  }
  return out;
}

std::string FakeCalendarTools::new_id() {
  static std::mutex lock;
  static unsigned counter = 0;
  std::lock_guard hold(lock);
  char id[40];
  std::snprintf(id, sizeof id, "c0ffee00-0000-4000-8000-%012u", ++counter);
  return id;
}

FakeAccountService::Response FakeCalendarTools::answer(const FakeAccountService::Request& request) {
  Json body = Json::parse(request.body);
  const std::string name = body["params"].value("name", "");
  Json arguments = body["params"].value("arguments", Json::object());
  Json id = body["id"];
  std::lock_guard hold(lock_);
  calls_.push_back({{"name", name}, {"arguments", arguments}, {"id", id}});
  Fault fault = Fault::None;
  if (auto scripted = faults_.find(served_); scripted != faults_.end()) fault = scripted->second;
  ++served_;
  if (fault == Fault::InsufficientScope) {
    Json refusal = {{"error", {{"code", -32001},
                               {"message", "insufficient scope"},
                               {"data", {{"code", "INSUFFICIENT_SCOPE"},
                                         {"missing_scopes", Json::array({"context.calendar.write"})}}}}}};
    return FakeAccountService::json(403, refusal);
  }

  Json data;
  bool is_error = fault == Fault::IsError;
  if (is_error) {
    data = {{"error", "refused"}};
  } else if (name == "get_events") {
    const std::string from = arguments.value("from", "");
    const std::string to = arguments.value("to", "~");
    const std::string query = lower(arguments.value("query", ""));
    Json found = Json::array();
    for (const auto& event : events_) {
      const std::string day = event.value("event_date", "").substr(0, 10);
      if (day < from || day > to) continue;
      if (!query.empty() && lower(event.value("title", "")).find(query) == std::string::npos) continue;
      found.push_back(event);
    }
    data = {{"events", found}};
  } else if (name == "log_event") {
    Json event = arguments;
    event.erase("request_id");
    event.erase("visibility");
    event["id"] = new_id();
    events_.push_back(event);
    data = {{"event", event}, {"verified", fault != Fault::Unverified}};
  } else if (name == "update_event") {
    const std::string target = arguments.value("event_id", "");
    Json event;
    for (auto& held : events_) {
      if (held["id"] != target) continue;
      for (auto& [key, value] : arguments.items()) {
        if (key != "event_id" && key != "request_id") held[key] = value;
      }
      event = held;
    }
    if (event.is_null()) {
      is_error = true;
      data = {{"error", "event not found"}};
    } else {
      if (fault == Fault::OtherEventId) event["id"] = new_id();
      data = {{"event", event}, {"verified", fault != Fault::Unverified}};
    }
  } else {
    return {.status = 404};
  }
  if (fault == Fault::DropReply) return {.status = 502, .body = "{}"};

  Json result = tool_result(data);
  if (is_error) result["isError"] = true;
  Json reply = {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
  if (fault == Fault::OtherId) reply["id"] = new_id();
  if (fault == Fault::UpperCaseId && id.is_string()) {
    std::string upper = id.get<std::string>();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    reply["id"] = upper;
  }
  if (fault == Fault::ErrorMember) reply["error"] = {{"code", -32000}, {"message", "scripted"}};
  if (fault == Fault::NullResult) reply["result"] = nullptr;
  auto response = FakeAccountService::json(200, reply);
  if (fault == Fault::Slow) response.delay = std::chrono::milliseconds(600);
  return response;
}

}  // namespace ostrel::testing
