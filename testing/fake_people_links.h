// The people tools of the account service that contact links call, served
// on a FakeAccountService's tool endpoint (POST /api/mcp) as JSON-RPC 2.0
// `tools/call`, with the contact detail route of each person it holds
// (GET /api/v1/desktop/contacts/<id>).
//
// It keeps people with their person accounts and applies
// `set_person_account`, `remove_person_account`, `update_person` and
// `get_people` as the service does; a repeated `request_id` is answered
// with the first answer and applied once. Faults a test switches on: the
// next replies lost after applying (HTTP 503), Instagram saves answered in
// the older attribution form, and `update_person` refusals (`isError`,
// `ok: false`, `not_applied`).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "testing/fake_account_service.h"

namespace ostrel::testing {

class FakePeopleLinks {
 public:
  struct Person {
    std::string name;
    json::Json fields = json::Json::object();  // phone, email, contact_methods, updated_at
    std::vector<json::Json> accounts;           // {id, platform, handle, kind, label?}
  };
  enum class HandleRefusal { None, IsError, OkFalse, NotApplied };

  explicit FakePeopleLinks(FakeAccountService& service);
  // Its routes reach into it, so the service stops serving first.
  ~FakePeopleLinks() { service_.stop(); }

  void add_person(const std::string& id, Person person);
  Person person(const std::string& id);

  void lose_replies(int count);
  void answer_instagram_saves_in_legacy_form(bool on);
  void refuse_handles(HandleRefusal refusal);

  // The tool calls received, in order: {"id","name","arguments"}.
  std::vector<json::Json> calls();
  std::vector<json::Json> calls_to(const std::string& tool);

 private:
  FakeAccountService::Response answer(const FakeAccountService::Request& request);
  json::Json apply(const std::string& tool, const json::Json& arguments);
  json::Json set_account(const json::Json& arguments);
  json::Json remove_account(const json::Json& arguments);
  json::Json update_person(const json::Json& arguments);
  json::Json get_people(const json::Json& arguments);

  FakeAccountService& service_;
  std::mutex lock_;
  std::map<std::string, Person> people_;
  std::map<std::string, json::Json> answered_;  // by request_id
  std::vector<json::Json> calls_;
  int lost_ = 0;
  int next_account_ = 1;
  bool legacy_ = false;
  HandleRefusal refusal_ = HandleRefusal::None;
};

}  // namespace ostrel::testing
