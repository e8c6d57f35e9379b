#include "testing/fake_birthday_people.h"

#include <algorithm>

namespace ostrel::testing {

using json::Json;
using Response = FakeAccountService::Response;

FakeBirthdayPeople::FakeBirthdayPeople(FakeAccountService& service) : tools_service_(service) {
  service.on("POST", "/api/mcp", [this](const FakeAccountService::Request& r) { return answer(r); });
}

void FakeBirthdayPeople::set_people(std::vector<Json> people) {
  std::lock_guard hold(lock_);
  people_ = std::move(people);
}

void FakeBirthdayPeople::set_page_size(std::size_t size) {
  std::lock_guard hold(lock_);
  page_size_ = size;
}

void FakeBirthdayPeople::fault(std::size_t page, Fault fault) {
  std::lock_guard hold(lock_);
  faults_[served_ + page] = std::move(fault);
}

std::vector<Json> FakeBirthdayPeople::arguments() {
  std::lock_guard hold(lock_);
  return arguments_;
}

std::vector<std::string> FakeBirthdayPeople::request_ids() {
  std::lock_guard hold(lock_);
  return ids_;
}

Json FakeBirthdayPeople::person(const std::string& id, const std::string& name, const std::string& birthday,
                                Json extra) {
  extra["id"] = id;
  extra["name"] = name;
  extra["birthday"] = birthday;
  if (!extra.contains("birthday_precision")) extra["birthday_precision"] = "full";
  return extra;
}

Response FakeBirthdayPeople::answer(const FakeAccountService::Request& request) {
  Json body = Json::parse(request.body);
  const Json& arguments = body["params"]["arguments"];
  Fault fault;
  Json data;
  {
    std::lock_guard hold(lock_);
    arguments_.push_back(arguments);
    ids_.push_back(body["id"].is_string() ? body["id"].get<std::string>() : std::string());
    if (auto scripted = faults_.find(served_); scripted != faults_.end()) fault = scripted->second;
    ++served_;
    if (body["params"]["name"] != "get_people") return {.status = 404};
    std::size_t start = 0;
    if (arguments.contains("cursor")) start = std::stoul(arguments["cursor"].get<std::string>());
    const std::size_t limit = page_size_.value_or(arguments.value("limit", std::size_t{50}));
    const std::size_t end = std::min(people_.size(), start + limit);
    Json page = Json::array();
    for (std::size_t i = start; i < end; ++i) page.push_back(people_[i]);
    const bool more = end < people_.size();
    data = {{"people", page}, {"has_more", fault.has_more.value_or(more)}};
    if (fault.next_cursor) {
      if (!fault.next_cursor->is_null()) data["next_cursor"] = *fault.next_cursor;
    } else if (more) {
      data["next_cursor"] = std::to_string(end);
    }
  }
  if (fault.while_answering) fault.while_answering();
  if (fault.status) return {.status = *fault.status, .body = "{}"};
  Json result = {{"content", Json::array({{{"type", "text"}, {"text", json::dump(data)}}})}};
  if (fault.form == Form::Structured) result["structuredContent"] = data;
  if (fault.form == Form::ErrorResult) {
    result["isError"] = true;
    result["structuredContent"] = data;
  }
  return FakeAccountService::json(200, Json{{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", result}});
}

}  // namespace ostrel::testing
