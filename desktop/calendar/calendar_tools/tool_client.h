// The small client through which the calendar tools call the account
// service's calendar tools (`get_events`, `log_event`, `update_event`): one
// JSON-RPC 2.0 "tools/call" request with a fresh id under a grant purpose,
// taken only when the reply answers exactly that request. A failed call
// becomes a tool result of its own kind (the transport-failure result), which
// tells the agent and the owner that the saved request is kept.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::calendar_tools {

using CallResult = std::expected<json::Json, std::string>;

inline constexpr char kNotConfirmedText[] =
    "Ostrel did not confirm the calendar request. Check the saved action before retrying.";
inline constexpr char kInvalidResponseText[] = "Invalid calendar response";
inline constexpr char kUnreachableMessage[] = "Ostrel could not be reached. The saved request is kept.";
inline constexpr char kNoAccessMessage[] = "Calendar access is unavailable right now. The saved request is kept.";
inline constexpr std::size_t kReasonCharacters = 300;

// The request sent for one call.
json::Json rpc_request(std::string_view id, std::string_view method, const json::Json& params);

// The `result` of a reply that answers `id` exactly (null included), or the
// refusal text.
CallResult rpc_reply(const json::Json& reply, std::string_view id);

// One request to the tool endpoint under `purpose` ("tools" or "qa").
boost::asio::awaitable<CallResult> rpc(app::AppHandle app, std::string owner, std::string purpose,
                                       std::string method, json::Json params);

// The tool's payload: `structuredContent` when it is an object, else the
// first text item of `content` that parses as JSON, else null.
json::Json payload(const json::Json& result);

// Whether a failure text means the calendar permission must be connected again.
bool needs_connection(std::string_view error);

// The transport-failure result for a failure text.
json::Json transport(std::string_view error);

}  // namespace ostrel::calendar_tools
