// Three account operations around the grant slots:
// - `grant_session` hands a caller a fresh, checked session of a grant on
//   the API base, renewing it under the account lock when it is about to
//   expire; a missing, foreign or unusable grant gives the caller's own
//   missing text, which callers compare against.
// - `clear_permission` empties one purpose's slot when it belongs to the
//   owner, then revokes the removed tokens at the service (answers ignored).
// - `revoke_web_session` ends the account web app's session with its logout
//   token; true only when the service confirmed.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/account/transports.h"

namespace ostrel::ostrel_account {

inline constexpr char kInvalidPermissionResponseText[] = "Invalid permission response";

Async<Session> grant_session(app::AppHandle app, std::string owner, std::uint64_t generation, std::string slot,
                             std::string scope, std::string missing);

Async<std::monostate> clear_permission(app::AppHandle app, std::string owner, std::string purpose);

boost::asio::awaitable<bool> revoke_web_session(app::AppHandle app, std::string logout_token);

// Whether a session may serve a grant request of this owner and scope.
bool usable_grant(const Session& session, std::string_view owner, std::string_view scope, std::string_view api_base);

}  // namespace ostrel::ostrel_account
