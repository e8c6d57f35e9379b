// Who is signed in, and the owner guard that commands across the program
// await before they touch an owner's data.
//
// The account status reads the sign-in slot under the account lock, without
// ever letting the keychain ask the user, and hands out only the identity:
// the tokens never leave it. The guard compares the signed-in `sub` byte for
// byte with the owner the interface expects, and fails when the account
// generation moved while it waited. A caller that needs protection over a
// longer stretch captures the generation itself first.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/account/session.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_account {

inline constexpr char kSignInFirstText[] = "Sign in to Ostrel first";
inline constexpr char kAccountChangedText[] = "Ostrel account changed";

using StatusResult = std::expected<std::optional<Identity>, std::string>;

// The signed-in identity; nothing when signed out.
boost::asio::awaitable<StatusResult> ostrel_account_status(app::AppHandle app);

// The current account generation, read without a lock.
std::uint64_t account_generation(const app::AppHandle& app);

// The owner guard that answers the account generation it checked: the one
// noted before the status was read, once `expected_owner` is signed in and
// the generation has not moved meanwhile.
boost::asio::awaitable<std::expected<std::uint64_t, std::string>> owner_generation(app::AppHandle app,
                                                                                   std::string expected_owner);

}  // namespace ostrel::ostrel_account

namespace ostrel::recent_interactions {

boost::asio::awaitable<std::expected<void, std::string>> check_owner(app::AppHandle app, std::string expected_owner);

}  // namespace ostrel::recent_interactions
