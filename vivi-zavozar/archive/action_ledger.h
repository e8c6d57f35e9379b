// The ledger of canonical actions: writes the desktop sends to the account
// service on the owner's behalf, saved under an identifier of the desktop's
// choosing before they are carried out, counted at each delivery attempt and
// closed once with the service's answer. Because request, attempts and
// answer all stay in the store, an interrupted send is retried with the very
// same request and a retry after success is recognised.
//
// An action moves prepared → attempted → finished. A repeated prepare or
// finish with the same text changes nothing; other text under the same
// identifier is `OperationConflict`, and so is an attempt on a finished or
// unknown action. Nothing here deletes an action.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;

namespace archive {

inline constexpr std::size_t kMaxQuickActionChars = 80;
inline constexpr int kListedActions = 20;

// One of the agent's data tools, or "qa:" and 1 to 80 of a-z, 0-9 and "_".
bool valid_tool(std::string_view tool);

Result<void> prepare_action(Replica& replica, const std::string& operation, const std::string& tool, const json::Json& args);

// Counts one attempt at `now` and gives the attempt receipt after it.
Result<json::Json> attempt_action(Replica& replica, const std::string& operation, std::int64_t now);

Result<void> finish_action(Replica& replica, const std::string& operation, const json::Json& result);

// {id, request, result, attempts}.
Result<json::Json> action(Replica& replica, const std::string& operation);

// {owner, actions}: the 20 most recently saved, newest first.
Result<json::Json> actions(Replica& replica);

// The attempt receipt {tracked, count, firstAt, lastAt}.
Result<json::Json> attempts(Replica& replica, const std::string& operation);

}  // namespace archive
}  // namespace ostrel::worker
