// Read-only look-ups over the canonical actions for the desktop's calendar
// tools: the same calendar request saved before (exact) and unfinished
// event-logging requests with the same title and date (similar), so that a
// caller can reuse an earlier request instead of saving a duplicate; and the
// newest finished update or deletion of one calendar event.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;

namespace archive {

inline constexpr int kMatchWindowActions = 500;
inline constexpr std::size_t kMaxMatchTools = 4;
inline constexpr std::size_t kMaxSimilarActions = 20;
inline constexpr std::size_t kDateFormChars = 10;

// {owner, exact, similar}.
Result<json::Json> calendar_request_matches(Replica& replica, const json::Json& tools, const json::Json& args);

// {owner, action}: {request, result} of the newest finished update or
// deletion of `event_id`, or null.
Result<json::Json> calendar_action(Replica& replica, const std::string& event_id);

}  // namespace archive
}  // namespace ostrel::worker
