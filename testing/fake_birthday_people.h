// The account tool `get_people` paged as the birthday view reads it, on a
// FakeAccountService's tool endpoint (POST /api/mcp), JSON-RPC 2.0
// `tools/call`.
//
// People are served in order, `limit` at a time (or the page size a test
// sets, as a service ignoring the limit would), with `has_more` and `next_cursor` (the next index as text)
// while more follow. Faults a test scripts per page number (0: the first
// page asked from now): another answer form (an error result, text
// content, an odd cursor or none), an HTTP status, and a hook run while the
// page is answered (to switch accounts under the call).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "testing/fake_account_service.h"

namespace ostrel::testing {

class FakeBirthdayPeople {
 public:
  enum class Form { Structured, Text, ErrorResult };
  struct Fault {
    Form form = Form::Structured;
    std::optional<unsigned> status;           // an HTTP status instead of the page
    std::optional<json::Json> next_cursor;    // in place of the real one (null: left out)
    std::optional<bool> has_more;             // in place of the real one
    std::function<void()> while_answering;
  };

  explicit FakeBirthdayPeople(FakeAccountService& service);
  // Its route reaches into it, so the service stops serving first.
  ~FakeBirthdayPeople() { tools_service_.stop(); }

  void set_people(std::vector<json::Json> people);
  void set_page_size(std::size_t size);
  void fault(std::size_t page, Fault fault);

  // The arguments and JSON-RPC ids of every call, in order.
  std::vector<json::Json> arguments();
  std::vector<std::string> request_ids();

  // A person with a known birthday: {"id","name","birthday","birthday_precision":"full"} and `extra`.
  static json::Json person(const std::string& id, const std::string& name, const std::string& birthday,
                           json::Json extra = json::Json::object());

 private:
  FakeAccountService& tools_service_;
  FakeAccountService::Response answer(const FakeAccountService::Request& request);

  std::mutex lock_;
  std::vector<json::Json> people_;
  std::optional<std::size_t> page_size_;
  std::size_t served_ = 0;
  std::map<std::size_t, Fault> faults_;
  std::vector<json::Json> arguments_;
  std::vector<std::string> ids_;
};

}  // namespace ostrel::testing
