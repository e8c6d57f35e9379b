// Drives the real worker against one store for feature tests: a list of
// actions in one run, each reply read back as its result or error name.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "core/sqlite.h"
#include "worker_process.h"

namespace ostrel::worker::testing {

struct Reply {
  json::Json result;  // null on failure
  std::string error;  // empty on success
};

// "prefix" followed by the number, for names of many similar records.
std::string numbered(std::string prefix, long long number);

// One worker run over `store` that serves `actions` in order.
std::vector<Reply> run_actions(const TempStore& store, const std::vector<json::Json>& actions);

// One worker run that serves one action.
Reply run_action(const TempStore& store, const json::Json& action);

// The store opened directly with the test key, to set up what no command can
// (a failing table, a large fixture). The store must exist (run a worker first).
sqlite::Database open_store_directly(const TempStore& store);

}  // namespace ostrel::worker::testing
