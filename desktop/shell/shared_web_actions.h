// What acts on an existing shared account screen: the interface's browser
// controls (back, forward, reload) and its reset, and the teardown that the
// account flows use before the signed-in account changes.
//
// Every teardown hides the child, empties its browsing data and closes it,
// then revokes its web session with the freshest logout token that its own
// cookies still carry. `close` also locks the shared screen: until `unlock`,
// `set_shared_web` and `shared_web_action` answer "Ostrel account changed".
//
// Command:
//   shared_web_action { expectedOwner, action } -> null
//     action: "back", "forward", "reload" or "reset" (exact)
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::shared_web {

inline constexpr char kUnavailableText[] = "Shared screen unavailable";
inline constexpr char kUnknownActionText[] = "Unknown screen action";
inline constexpr char kNavigateFailedText[] = "Could not navigate shared screen";
inline constexpr char kClearScreenFailedText[] = "Could not clear shared screen";
inline constexpr char kCloseFailedText[] = "Could not close shared screen";
inline constexpr char kHideBeforeSignOutText[] = "Could not hide shared screen before sign-out";
inline constexpr char kClearBeforeSignOutText[] = "Could not clear shared screen before sign-out";
inline constexpr char kCloseBeforeSignOutText[] = "Could not close shared screen before sign-out";

boost::asio::awaitable<std::expected<void, std::string>> shared_web_action(const app::AppHandle& app,
                                                                           const std::string& expected_owner,
                                                                           const std::string& action);

// Tears the shared screen down and locks it: true when the web session was
// revoked or none was held, false when the service did not confirm.
boost::asio::awaitable<std::expected<bool, std::string>> close(const app::AppHandle& app);
boost::asio::awaitable<void> unlock(const app::AppHandle& app);
// Clears the lock at once when the view lock is free, otherwise as soon as
// it is released.
void unlock_soon(const app::AppHandle& app);

// The main window committed to another document: the page that placed the
// shared screen is gone, so the screen is put away (hidden, and no longer
// wanted) until a page asks for it again. `page_left_soon` hides the child
// at once and clears the wish under the view lock; call it on the event-loop
// thread.
boost::asio::awaitable<void> page_left(const app::AppHandle& app);
void page_left_soon(const app::AppHandle& app);

// Gives the account flows the shared screen's teardown and unlock.
void install_account_steps(const app::AppHandle& app);

void register_action_commands(app::CommandTable& table);

}  // namespace ostrel::shared_web
