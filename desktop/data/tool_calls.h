// Account tool calls over the Model Context Protocol: one JSON-RPC 2.0
// `tools/call` to the service's tool endpoint under the grant the tool's name
// selects, and the check that the reply answers exactly this request.
//
// `mcp` keeps no state and takes no lock. A reply that is not JSON-RPC 2.0
// or names another id is not trusted; an `error` member is turned into one
// sentence by `tool_failure`; the result must be an object with an array
// `content`. A result marked `isError` is still a successful call here.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_data {

inline constexpr char kNotConfirmedText[] = "Ostrel did not confirm the request; retry the same saved action";
inline constexpr char kInvalidToolResponseText[] = "Invalid Ostrel tool response";

struct ToolRoute {
  std::string purpose;  // "qa", "goals" or "tools"
  std::string name;     // the name sent
};

ToolRoute tool_route(std::string_view tool);

// The JSON-RPC request object for a call.
json::Json tool_call_request(const std::string& id, const ToolRoute& route, const json::Json& arguments);

// The call's result from a reply, or the failure text.
std::expected<json::Json, std::string> tool_reply(const json::Json& reply, const std::string& id);

std::string tool_failure(const json::Json& error);

boost::asio::awaitable<std::expected<json::Json, std::string>> mcp(json::Json arguments, app::AppHandle app,
                                                                  std::string expected_owner, std::string request_id,
                                                                  std::string tool);

}  // namespace ostrel::ostrel_data
