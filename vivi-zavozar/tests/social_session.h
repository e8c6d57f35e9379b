// Reads the worker's replies as answers: a reply's result, or {"error":
// name} when the command failed or was refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "store_session.h"

namespace ostrel::worker::testing {

// The answers to `actions`, in order, from one worker run on `store`.
std::vector<json::Json> answers(StoreSession& store, const std::vector<json::Json>& actions);

// The same on a fresh store.
std::vector<json::Json> session(const std::vector<json::Json>& actions);

// The answer of a single action on a fresh store.
json::Json answer(const json::Json& action);

json::Json error(const char* name);

// `prefix` followed by the decimal digits of `n`.
std::string named(std::string_view prefix, long long n);

}  // namespace ostrel::worker::testing
