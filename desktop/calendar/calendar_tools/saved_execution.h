// Carrying out a saved calendar write (`log_event` or `update_event`) once
// and safely: the request was saved in the local worker under an operation id
// before anything reaches the account service. An outcome already recorded is
// re-read from the calendar, never repeated; a `log_event` that an earlier,
// unconfirmed attempt may already have created is looked up in the calendar
// first and taken over when found; every attempt is recorded before the
// call; and the outcome is recorded only once the event reads back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/calendar/calendar_tools/tool_client.h"

namespace ostrel::calendar_tools {

inline constexpr char kInvalidSavedActionText[] = "Invalid saved action";
inline constexpr char kUnsupportedActionText[] = "Unsupported calendar action";
inline constexpr char kTurnCancelledText[] = "Turn cancelled";

// The saved tool's name with every leading "qa:" removed.
std::string service_tool(std::string_view saved_tool);

// The arguments sent for a saved request: `request_id` is the operation id;
// a `log_event` is private and has its reminder off unless it says otherwise.
json::Json sent_arguments(std::string_view tool, json::Json arguments, std::string_view operation);

// Whether the calendar must be read before a new `log_event` is sent: false
// only when this request and every similar one are tracked with no attempt.
bool needs_precheck(const json::Json& attempts, const json::Json& similar);

// The fields a read-back event must match: the saved arguments of an
// update, else the `title` and `event_date` of the returned event.
json::Json expected_event(std::string_view tool, const json::Json& arguments, const json::Json& event);

// A tool result (a transport-failure result too), or an error text for a
// local failure before or after the call. `live` is asked before anything
// is sent.
boost::asio::awaitable<CallResult> execute_saved(app::AppHandle app, std::string owner, std::uint64_t generation,
                                                 std::string operation, std::function<bool()> live);

}  // namespace ostrel::calendar_tools
