// The calendar tools "get_events", "log_event" and "update_event" as the data
// tool bridge serves them. Reads go to the account service's tool endpoint
// under the bridge's grant purpose; a write is checked, matched against the
// requests saved before, saved in the local store, then executed, read back
// and receipted by the calendar area.
//
// Around that, per bridge: the arguments lose `request_id` and
// `idempotency_key`, so a retried request is the same request; a completed
// change is answered again from the operation cache without any store or
// network work; at 500 cached operations every calendar call (reads too) is
// refused until a new agent connection; at 24 calendar receipts (every kind
// but "edit") in one run every calendar call is refused for that turn; and a
// lost calendar permission under the purpose "tools" yields one connection
// card per run. The operation cache is held for the whole call, so the
// calendar and invitation changes of one bridge run one at a time.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/assistant/ostrel_tools/call_context.h"

namespace ostrel::ostrel_tools {

inline constexpr std::size_t kMaxBridgeOperations = 500;
inline constexpr std::size_t kMaxTurnCalendarChanges = 24;

inline constexpr char kInvalidCalendarFieldsText[] = "Invalid calendar fields";
inline constexpr char kRestartConnectionText[] = "Restart the agent connection before continuing calendar changes.";
inline constexpr char kTurnCalendarCapText[] =
    "This turn already handled 24 calendar changes. Continue in a new message.";

// One call of a calendar tool: its tool result, or an error text for the
// bridge's error result. The dispatch has already refused writes in scopes
// that may only read the calendar.
boost::asio::awaitable<std::expected<json::Json, std::string>> calendar_call(LocalCallContext call, std::string tool,
                                                                              json::Json arguments);

}  // namespace ostrel::ostrel_tools
