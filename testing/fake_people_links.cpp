#include "testing/fake_people_links.h"

#include <cstdio>

namespace ostrel::testing {

namespace {

using json::Json;
using Response = FakeAccountService::Response;

Json structured(Json payload) { return {{"content", Json::array()}, {"structuredContent", std::move(payload)}}; }

Json failure(const std::string& code) {
  return {{"isError", true}, {"content", {{{"type", "text"}, {"text", json::dump(Json{{"error", code}})}}}}};
}

}  // namespace

FakePeopleLinks::FakePeopleLinks(FakeAccountService& service) : service_(service) {
  service_.on("POST", "/api/mcp", [this](const FakeAccountService::Request& r) { return answer(r); });
}

void FakePeopleLinks::add_person(const std::string& id, Person person) {
  {
    std::lock_guard hold(lock_);
    people_[id] = std::move(person);
  }
  service_.on("GET", "/api/v1/desktop/contacts/" + id, [this, id](const FakeAccountService::Request&) {
    std::lock_guard hold(lock_);
    const Person& p = people_.at(id);
    Json record = p.fields;
    record["id"] = id;
    record["name"] = p.name;
    return FakeAccountService::json(200, Json{{"person", record}});
  });
}

FakePeopleLinks::Person FakePeopleLinks::person(const std::string& id) {
  std::lock_guard hold(lock_);
  return people_.at(id);
}

void FakePeopleLinks::lose_replies(int count) {
  std::lock_guard hold(lock_);
  lost_ = count;
}

void FakePeopleLinks::answer_instagram_saves_in_legacy_form(bool on) {
  std::lock_guard hold(lock_);
  legacy_ = on;
}

void FakePeopleLinks::refuse_handles(HandleRefusal refusal) {
  std::lock_guard hold(lock_);
  refusal_ = refusal;
}

void FakePeopleLinks::hold(const std::string& tool) {
  std::lock_guard hold(lock_);
  held_ = tool;
}

void FakePeopleLinks::release() {
  {
    std::lock_guard hold(lock_);
    held_.clear();
  }
  released_.notify_all();
}

void FakePeopleLinks::fail_tool(const std::string& tool, const std::string& code) {
  std::lock_guard hold(lock_);
  failing_[tool] = code;
}

std::vector<std::string> FakePeopleLinks::ids_named(const std::string& name) {
  std::lock_guard hold(lock_);
  std::vector<std::string> ids;
  for (const auto& [id, person] : people_) {
    if (person.name == name) ids.push_back(id);
  }
  return ids;
}

std::vector<Json> FakePeopleLinks::calls() {
  std::lock_guard hold(lock_);
  return calls_;
}

std::vector<Json> FakePeopleLinks::calls_to(const std::string& tool) {
  std::vector<Json> out;
  for (auto& call : calls()) {
    if (call["name"] == tool) out.push_back(call);
  }
  return out;
}

Response FakePeopleLinks::answer(const FakeAccountService::Request& request) {
  Json body = Json::parse(request.body);
  const std::string tool = body["params"]["name"];
  const Json& arguments = body["params"]["arguments"];
  std::unique_lock hold(lock_);
  calls_.push_back({{"id", body["id"]}, {"name", tool}, {"arguments", arguments}});
  released_.wait(hold, [&] { return held_ != tool; });
  Json result;
  std::string request_id = arguments.value("request_id", std::string());
  if (auto seen = answered_.find(request_id); !request_id.empty() && seen != answered_.end()) {
    result = seen->second;
  } else {
    result = apply(tool, arguments);
    if (!request_id.empty()) answered_[request_id] = result;
  }
  if (lost_ > 0) {
    --lost_;
    return {.status = 503, .body = "{}"};
  }
  return FakeAccountService::json(200, Json{{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", result}});
}

Json FakePeopleLinks::apply(const std::string& tool, const Json& arguments) {
  if (auto failing = failing_.find(tool); failing != failing_.end()) return failure(failing->second);
  if (tool == "set_person_account") return set_account(arguments);
  if (tool == "remove_person_account") return remove_account(arguments);
  if (tool == "update_person") return update_person(arguments);
  if (tool == "create_person") return create_person(arguments);
  if (tool == "get_people") return get_people(arguments);
  return failure("unknown_tool");
}

Json FakePeopleLinks::set_account(const Json& arguments) {
  if (!arguments["person_id"].is_string()) return failure("Person not found");
  auto found = people_.find(arguments["person_id"].get<std::string>());
  if (found == people_.end()) return failure("Person not found");
  Json account = {{"platform", arguments["platform"]}, {"handle", arguments["handle"]}, {"kind", arguments["kind"]}};
  if (arguments.contains("label")) account["label"] = arguments["label"];
  if (arguments.contains("account_id")) {
    account["id"] = arguments["account_id"];
    std::erase_if(found->second.accounts, [&](const Json& a) { return a["id"] == account["id"]; });
  } else {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", next_account_++);
    account["id"] = id;
  }
  found->second.accounts.push_back(account);
  if (legacy_ && account["platform"] == "instagram") {
    Json bare = account;
    bare.erase("platform");
    Json payload = {{"ok", true}, {"account", bare}, {"provenance", {{"channel", "mcp_connector"}, {"account", bare}}}};
    return {{"content", {{{"type", "text"}, {"text", json::dump(payload)}}}}};
  }
  return structured({{"ok", true}, {"account", account}});
}

Json FakePeopleLinks::remove_account(const Json& arguments) {
  Json platform;
  for (auto& [id, person] : people_) {
    for (auto it = person.accounts.begin(); it != person.accounts.end(); ++it) {
      if ((*it)["id"] == arguments["account_id"]) {
        platform = (*it)["platform"];
        person.accounts.erase(it);
        break;
      }
    }
  }
  return structured({{"ok", true}, {"removed", true}, {"account_id", arguments["account_id"]}, {"platform", platform}});
}

Json FakePeopleLinks::create_person(const Json& arguments) {
  if (!arguments.value("name", Json()).is_string()) return failure("invalid_arguments");
  const std::string name = arguments["name"];
  for (const auto& [id, person] : people_) {
    if (person.name == name) return structured({{"person", {{"id", id}, {"name", name}}}, {"created", false}});
  }
  char id[40];
  std::snprintf(id, sizeof id, "7e000000-0000-4000-8000-%012d", next_person_++);
  Person person{name};
  Json changed = Json::object();
  for (const char* field : {"email", "company", "occupation"}) {
    if (arguments.contains(field)) person.fields[field] = changed[field] = arguments[field];
  }
  people_[id] = std::move(person);
  Json payload = {{"person", {{"id", id}, {"name", name}}}, {"created", true}};
  if (!changed.empty()) payload["changed"] = changed;
  return structured(payload);
}

Json FakePeopleLinks::update_person(const Json& arguments) {
  auto found = people_.find(arguments.value("person_id", std::string()));
  if (found == people_.end()) return failure("Person not found");
  if (arguments.contains("company") || arguments.contains("occupation")) {
    for (const char* field : {"company", "occupation"}) {
      if (arguments.contains(field)) found->second.fields[field] = arguments[field];
    }
    return structured({{"ok", true}});
  }
  std::string field = arguments.contains("phone") ? "phone" : "email";
  switch (refusal_) {
    case HandleRefusal::IsError: return failure("conflict");
    case HandleRefusal::OkFalse: return structured({{"ok", false}});
    case HandleRefusal::NotApplied: return structured({{"ok", true}, {"not_applied", {field}}});
    case HandleRefusal::None: break;
  }
  found->second.fields[field] = arguments[field];
  return structured({{"ok", true}, {"not_applied", Json::array()}});
}

Json FakePeopleLinks::get_people(const Json& arguments) {
  std::string query = arguments.value("query", std::string());
  Json people = Json::array();
  for (auto& [id, person] : people_) {
    if (person.name.find(query) == std::string::npos) continue;
    people.push_back({{"id", id}, {"name", person.name}, {"accounts", person.accounts}});
  }
  return structured({{"people", people}});
}

}  // namespace ostrel::testing
