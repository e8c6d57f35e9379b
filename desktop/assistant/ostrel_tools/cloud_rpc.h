// Requests to the account service's tool endpoint under the owner's "qa"
// grant: one JSON-RPC 2.0 request with a fresh id, and only a reply that
// answers exactly that request is taken.
//
// A reply with another or no id, or with any `error` member, is refused as
// unconfirmed, so that the caller keeps its saved request for a retry. A
// result the service marks `isError` is still a successful reply here; its
// caller reads it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_tools {

inline constexpr char kNotConfirmedText[] =
    "Ostrel did not confirm the tool request. Preserve any saved request before retrying.";
inline constexpr char kInvalidToolResponseText[] = "Invalid Ostrel tool response";
inline constexpr char kNotInCatalogText[] = "This tool is not available in your connected Ostrel catalog";
inline constexpr char kToolIdFailedText[] = "Could not prepare the Ostrel tool request";

using JsonResult = std::expected<json::Json, std::string>;

// {"jsonrpc": "2.0", "id": id, "method": method, "params": params}
json::Json rpc_request(std::string_view id, std::string_view method, const json::Json& params);

// The reply's `result` (null included) when the reply answers `id`.
JsonResult rpc_reply(const json::Json& reply, std::string_view id);

boost::asio::awaitable<JsonResult> rpc(json::Json params, app::AppHandle app, std::string owner,
                                       std::string method);

// {"listing": "agent"}: the parameters of the catalogue request.
json::Json catalog_params();

// The owner's cloud tool catalogue: the result of a tools/list request.
boost::asio::awaitable<JsonResult> catalog(app::AppHandle app, std::string owner);

// The first definition in the catalogue's `tools` named `name`, or nothing.
const json::Json* catalog_entry(const json::Json& catalog, std::string_view name);

// A copy of the catalogue's definition of `name`, or kNotInCatalogText.
boost::asio::awaitable<JsonResult> known_tool(app::AppHandle app, std::string owner, std::string name);

}  // namespace ostrel::ostrel_tools
