// One encrypted store driven through the real worker, one fresh worker per
// batch of requests, as the desktop's store bridge drives it; and helpers
// that fill the contact and event mirrors through their scan commands.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "store/replica.h"
#include "worker_process.h"

namespace ostrel::worker::testing {

class StoreSession {
 public:
  // The replies to `actions`, in order, from one worker run.
  std::vector<json::Json> run(const std::vector<json::Json>& actions);
  json::Json call(const json::Json& action);
  // The reply's `result`; records a test failure when the reply is an error.
  json::Json result(const json::Json& action);
  // The reply's `error` name, or "" for a success.
  std::string error(const json::Json& action);

  // The store opened in the test itself, to set up states that only other
  // features' commands would reach.
  Replica open_directly();
  const TempStore& store() const { return store_; }

 private:
  TempStore store_;
};

// A contact record with an id, a name and the given other keys.
json::Json contact(const std::string& id, const std::string& name, json::Json extra = json::Json::object());
// An event record on a day.
json::Json event(const std::string& id, const std::string& title, const std::string& day,
                 json::Json extra = json::Json::object());

// A whole contact (or event) scan of `records`, already in ascending id
// order, in pages of at most `page` items; the last reply's result.
json::Json scan_contacts(StoreSession& session, const std::vector<json::Json>& records, std::size_t page = 100,
                         std::int64_t fetched_at = 1000);
json::Json scan_events(StoreSession& session, const std::vector<json::Json>& records, std::size_t page = 200,
                       std::int64_t fetched_at = 1000, std::int64_t started_at = 900);

}  // namespace ostrel::worker::testing
