// Requests to the account service under one purpose grant: the tool
// endpoints (a JSON-RPC message), the life-graph archive and the Instagram
// mirror. `grant_request` makes sure the purpose's session belongs to the
// signed-in owner and to the purpose's resource, renews it when it expires
// within 60 seconds, sends the request with its token and gives the answer's
// JSON or one short text. Answers are taken up to 3,500,000 bytes into a
// buffer that is wiped.
//
// For the tools purpose a failure that a new grant can repair leads to one
// silent provisioning of the tools grant and one more attempt, never more.
// The account lock is held while sessions are read, renewed and saved, never
// across the request; a sign-out while the answer arrives discards it with
// "Ostrel account changed".
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "core/json.h"
#include "desktop/account/http_client.h"
#include "desktop/account/transports.h"

namespace ostrel::ostrel_account {

inline constexpr std::size_t kGrantAnswerLimit = 3'500'000;
inline constexpr char kMcpProtocolVersion[] = "2025-03-26";

inline constexpr char kConnectPermissionFirstText[] = "Connect this Ostrel permission first";
inline constexpr char kForeignPermissionText[] = "Permission belongs to another account or resource";
inline constexpr char kPermissionRefreshUnreachableText[] = "Could not refresh Ostrel permission";
inline constexpr char kPermissionExpiredText[] = "Ostrel permission expired or revoked; reconnect";
inline constexpr char kMissingRequestText[] = "Missing Ostrel request";
inline constexpr char kResponseUnavailableText[] = "Ostrel response unavailable; retry the same saved request";
inline constexpr char kIncompleteResponseText[] = "Incomplete Ostrel response; retry the same saved request";
inline constexpr char kResponseTooLargeText[] = "Ostrel response exceeds this transfer limit";

// One attempt, without the tools renewal.
Async<json::Json> grant_request_once(app::AppHandle app, std::string owner, std::string purpose,
                                     std::optional<json::Json> request);

Async<json::Json> grant_request(app::AppHandle app, std::string owner, std::string purpose,
                                std::optional<json::Json> request);

}  // namespace ostrel::ostrel_account
