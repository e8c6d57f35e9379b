// The tools grant without a browser: when the owner's sign-in carries
// "desktop.session", the desktop asks the service directly for a code for the
// tools scope on the tool endpoint, exchanges it with PKCE under a public
// client of its own (never the sign-in's), checks that exactly the tools
// scopes came back and that the grant is the owner's, and saves it in slot
// "ostrel-tools", retiring the previous grant when it came from another
// client.
//
// Provisioning runs one at a time in the process. Without `force`, a success
// for the same owner less than 30 seconds ago answers at once, so that a
// burst of failing tool calls leads to one provisioning. The account lock is
// held only for the sign-in check and the save; a sign-out or cancelled
// sign-in in between ends it with "Ostrel account changed".
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "desktop/account/grants.h"
#include "desktop/account/transports.h"
#include "desktop/app/async_lock.h"

namespace ostrel::ostrel_account {

inline constexpr char kSignInAgainText[] = "Sign in to Ostrel again to use your calendar and contacts in chat.";
inline constexpr char kNoCalendarPortText[] = "Could not prepare calendar access";
inline constexpr char kToolsRegistrationUnreachableText[] = "Could not reach Ostrel";
inline constexpr char kSameClientText[] = "Ostrel desktop setup needs attention; sign in again";
inline constexpr char kInvalidOstrelResponseText[] = "Invalid Ostrel response";
inline constexpr char kToolsExchangeUnreachableText[] = "Could not finish calendar access";
inline constexpr char kToolsNotNowText[] = "Ostrel could not set up calendar access right now. Try again shortly.";
inline constexpr char kDifferentAccessText[] =
    "Ostrel returned different calendar access than expected; nothing was saved";

inline constexpr std::chrono::seconds kToolsDebounce{30};
inline constexpr std::size_t kMaxToolsCodeBytes = 256;

// The process-wide provisioning record: one run at a time, and the owner and
// moment of the last success.
struct ToolsProvision {
  app::AsyncLock gate;
  std::mutex lock;
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> last_success;
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

ToolsProvision& tools_provision();

// Nothing once the grant is saved, else why not (see ToolsGrantFailure).
boost::asio::awaitable<std::expected<std::monostate, ToolsGrantFailure>> provision_tools_grant(app::AppHandle app,
                                                                                               std::string owner,
                                                                                               bool force);

// Starts an unforced provisioning for the owner in the background and
// returns at once; its outcome is dropped.
void prefetch_tools_grant(const app::AppHandle& app, std::string owner);

}  // namespace ostrel::ostrel_account
