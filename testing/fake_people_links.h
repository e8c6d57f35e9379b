// The people tools of the account service that contact links call, served
// on a FakeAccountService's tool endpoint (POST /api/mcp) as JSON-RPC 2.0
// `tools/call`, with the contact detail route of each person it holds
// (GET /api/v1/desktop/contacts/<id>).
//
// It keeps people with their person accounts and applies
// `create_person` (a person of the same name already there is answered as
// existing, `created` false), `set_person_account`,
// `remove_person_account`, `update_person` and `get_people` as the service
// does; a repeated `request_id` is answered
// with the first answer and applied once. Faults a test switches on: the
// next replies lost after applying (HTTP 503), Instagram saves answered in
// the older attribution form, and `update_person` refusals (`isError`,
// `ok: false`, `not_applied`).
#pragma once

#include <condition_variable>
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
  // The ids of the people of this name, in id order.
  std::vector<std::string> ids_named(const std::string& name);

  void lose_replies(int count);
  void answer_instagram_saves_in_legacy_form(bool on);
  void refuse_handles(HandleRefusal refusal);
  // Calls of `tool` wait until `release` (the call is recorded first).
  void hold(const std::string& tool);
  void release();
  // Every later call of `tool` is answered with the error `code`.
  void fail_tool(const std::string& tool, const std::string& code);

  // The tool calls received, in order: {"id","name","arguments"}.
  std::vector<json::Json> calls();
  std::vector<json::Json> calls_to(const std::string& tool);

 private:
  FakeAccountService::Response answer(const FakeAccountService::Request& request);
  json::Json apply(const std::string& tool, const json::Json& arguments);
  json::Json set_account(const json::Json& arguments);
  json::Json remove_account(const json::Json& arguments);
  json::Json update_person(const json::Json& arguments);
  json::Json create_person(const json::Json& arguments);
  json::Json get_people(const json::Json& arguments);

  FakeAccountService& service_;
  std::mutex lock_;
  std::map<std::string, Person> people_;
  std::map<std::string, json::Json> answered_;  // by request_id
  std::vector<json::Json> calls_;
  int lost_ = 0;
  int next_person_ = 1;
  std::map<std::string, std::string> failing_;  // tool → error code
  std::string held_;
  std::condition_variable released_;
  int next_account_ = 1;
  bool legacy_ = false;
  HandleRefusal refusal_ = HandleRefusal::None;
};

}  // namespace ostrel::testing
