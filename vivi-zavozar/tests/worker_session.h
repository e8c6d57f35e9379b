// Drives the real worker against one encrypted store for feature tests, one
// fresh worker per batch of actions as the desktop's store bridge drives it.
// A batch's replies can be read whole, as `Reply` (result or error name), or
// as answers (the result, or {"error": name}); helpers fill the contact and
// event mirrors through their scan commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/sqlite.h"
#include "store/replica.h"
#include "worker_process.h"

namespace ostrel::worker::testing {

// The whole reply lines to `actions`, in order, from one worker run over
// `store`; null for an action that got no reply.
std::vector<json::Json> run_replies(const TempStore& store, const std::vector<json::Json>& actions);

struct Reply {
  json::Json result;  // null on failure
  std::string error;  // empty on success
};

// One worker run over `store` that serves `actions` in order.
std::vector<Reply> run_actions(const TempStore& store, const std::vector<json::Json>& actions);

// One worker run that serves one action.
Reply run_action(const TempStore& store, const json::Json& action);

// The store opened directly with the test key, to set up what no command can
// (a failing table, a large fixture). The store must exist (run a worker first).
sqlite::Database open_store_directly(const TempStore& store);

// A store of its own, driven batch by batch.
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

// The answers to `actions`, in order, from one worker run on `store`: each
// reply's result, or {"error": name} when the command failed or was refused.
std::vector<json::Json> answers(StoreSession& store, const std::vector<json::Json>& actions);

// The same on a fresh store.
std::vector<json::Json> session(const std::vector<json::Json>& actions);

// The answer of a single action on a fresh store.
json::Json answer(const json::Json& action);

// The answer of a command that failed with `name`.
json::Json error(const char* name);

// `prefix` followed by the decimal digits of `n`, for names of many similar records.
std::string numbered(std::string_view prefix, long long n);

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
