// One request to the account service under a purpose grant (the tool
// endpoints for "tools", "goals" and "qa", the API base for "archive").
//
// The purpose's slot must hold a grant of the signed-in owner for the
// purpose's resource; a grant that expires within a minute is renewed and
// saved under the account lock first, and the request itself is sent without
// the lock. Tool purposes POST the caller's JSON-RPC message; "archive" GETs
// "/archive". An answer that arrives after the account changed is dropped.
// Every failure is one short text. The tools grant is not provisioned here:
// a missing tools grant answers "Connect this Ostrel permission first".
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_data {

inline constexpr char kConnectPermissionText[] = "Connect this Ostrel permission first";
inline constexpr char kForeignGrantText[] = "Permission belongs to another account or resource";
inline constexpr char kRefreshUnreachableText[] = "Could not refresh Ostrel permission";
inline constexpr char kRefreshRefusedText[] = "Ostrel permission expired or revoked; reconnect";
inline constexpr char kMissingRequestText[] = "Missing Ostrel request";
inline constexpr char kNoAnswerText[] = "Ostrel response unavailable; retry the same saved request";
inline constexpr char kIncompleteAnswerText[] = "Incomplete Ostrel response; retry the same saved request";
inline constexpr char kAnswerTooLargeText[] = "Ostrel response exceeds this transfer limit";
inline constexpr char kInvalidAnswerText[] = "Invalid Ostrel response";
inline constexpr std::size_t kMaxAnswerBytes = 3'500'000;

boost::asio::awaitable<std::expected<json::Json, std::string>> grant_request(app::AppHandle app, std::string owner,
                                                                            std::string purpose,
                                                                            std::optional<json::Json> request);

}  // namespace ostrel::ostrel_data
