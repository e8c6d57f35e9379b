// The owner's Gmail through the account service's tool endpoint, under the
// mail grant (purpose "mail").
//
// `rpc` sends one JSON-RPC 2.0 request with a fresh request id and gives the
// reply's `result` only when the reply answers exactly that request. `call`
// serves one Gmail tool: it answers the permission notice (an error tool
// result, not a failure) without sending anything when the owner's mail
// grant is not usable, refuses arguments that are neither null nor an
// object, and marks whatever comes back as untrusted e-mail content. Which
// names may be called is the caller's decision (`is_read_tool`). Nothing is
// retried here.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::gmail_tools {

using GmailResult = std::expected<json::Json, std::string>;

boost::asio::awaitable<GmailResult> rpc(app::AppHandle app, std::string owner, std::string method, json::Json params);

boost::asio::awaitable<GmailResult> call(app::AppHandle app, std::string owner, std::string name,
                                         json::Json arguments);

}  // namespace ostrel::gmail_tools
