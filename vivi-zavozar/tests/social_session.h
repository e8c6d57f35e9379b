// Drives one worker run over a sequence of actions and reads each reply as
// its result, or as {"error": name} when the command failed or was refused.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"

namespace ostrel::worker::testing {

// Answers in request order, one per action.
std::vector<json::Json> session(const std::vector<json::Json>& actions);

// The answer of a single action on a fresh store.
json::Json answer(const json::Json& action);

json::Json error(const char* name);

}  // namespace ostrel::worker::testing
