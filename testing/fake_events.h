// The account service's calendar events (`desktop/events`) on a
// FakeAccountService: the whole list (`scope=all`) or one date window
// (`from`, `to`), page by page from one checkpoint.
//
// Pages hold `page_size` events in ascending id order after the asked
// cursor, and name the last id as `next_cursor` while more follow. A window
// serves the events whose `event_date` lies within it. The checkpoint is
// the list's current `as_of`, whatever the call asked for, so a test changes
// the snapshot by setting another one. Faults are scripted per page request:
// a status to answer instead, or an edit of the page body (a hostile page).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "testing/fake_account_service.h"

namespace ostrel::testing {

class FakeEvents {
 public:
  using Edit = std::function<void(json::Json& body)>;

  FakeEvents(FakeAccountService& service, std::string owner);
  // Its routes reach into it, so the service stops serving first.
  ~FakeEvents() { service_.stop(); }

  // Events {"id","title","event_date",…}; kept in id order.
  void set_events(std::vector<json::Json> events);
  void set_as_of(std::string as_of);
  void set_page_size(std::size_t size);
  // The n-th page request from now (0: the next) answers `status` instead.
  void fail_request(std::size_t n, unsigned status);
  // The n-th page request from now gets its body changed by `edit`.
  void edit_request(std::size_t n, Edit edit);
  // Every page request from now gets its body changed by `edit`.
  void edit_every_request(Edit edit);

  // The query fields of every page request, in order.
  std::vector<std::map<std::string, std::string>> page_requests();

  static json::Json event(const std::string& id, const std::string& title, const std::string& day,
                          json::Json extra = json::Json::object());
  // `count` events "e-00000"… on days from 2025-01-01 on, one a day, in
  // a cycle of `days` days.
  static std::vector<json::Json> numbered(int count, int days = 28);

 private:
  FakeAccountService::Response page(const FakeAccountService::Request& request);

  FakeAccountService& service_;
  std::string owner_;
  std::mutex lock_;
  std::vector<json::Json> events_;
  std::string as_of_ = "as-of-1";
  std::size_t page_size_ = 200;
  std::size_t served_ = 0;
  std::map<std::size_t, unsigned> faults_;
  std::map<std::size_t, Edit> edits_;
  Edit every_;
  std::vector<std::map<std::string, std::string>> asked_;
};


// The account service's calendar tools (`get_events`, `log_event`,
// `update_event`) at its tool endpoint (POST /api/mcp), JSON-RPC 2.0
// `tools/call`, over an in-memory calendar of UUID events. Every
// `log_event` adds an event, a repeated request too, so a test sees any
// event added twice. Faults are scripted per tools call (0: the next one).
class FakeCalendarTools {
 public:
  enum class Fault {
    None,
    DropReply,         // the call takes effect, then the answer is lost (HTTP 502)
    OtherId,           // the reply answers another request id
    UpperCaseId,       // the reply's id in upper case
    ErrorMember,       // the reply carries an `error` member beside its result
    NullResult,        // `result` is null
    IsError,           // the result says `isError`, nothing changes
    Unverified,        // the write takes effect but its payload says `verified` false
    OtherEventId,      // an update answers with another event's id
    InsufficientScope, // HTTP 403: the grant lacks the calendar scope
    Slow,              // answered normally after 600 ms
  };

  explicit FakeCalendarTools(FakeAccountService& service);
  // Its route reaches into it, so the service stops serving first.
  ~FakeCalendarTools() { tools_service_.stop(); }

  void set_events(std::vector<json::Json> events);
  std::vector<json::Json> events();
  void fault(std::size_t call, Fault fault);

  // Every tools call as {"name", "arguments", "id"}, in order.
  std::vector<json::Json> calls();
  std::vector<json::Json> calls_of(const std::string& name);

  static std::string new_id();

 private:
  FakeAccountService& tools_service_;
  FakeAccountService::Response answer(const FakeAccountService::Request& request);

  std::mutex lock_;
  std::vector<json::Json> events_;
  std::size_t served_ = 0;
  std::map<std::size_t, Fault> faults_;
  std::vector<json::Json> calls_;
};

}  // namespace ostrel::testing
