// The Signal link in the program: the runner, device link, recent messages
// and sending bound to the application's state, its account generation and
// its data folder, and the commands the interface calls.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/sources/signal/signal_runner.h"
#include "desktop/sources/signal/signal_send.h"

namespace ostrel::signal {

inline constexpr char kBusyWaitText[] = "Signal is busy; wait for the current operation";
inline constexpr char kBusyReadText[] = "Signal is busy; finish linking or wait for the current read";
inline constexpr char kBusyTryText[] = "Signal is busy; try again in a moment";

void register_commands(app::CommandTable& table);

// The Signal state with the application's current account generation.
Scope scope_of(const app::AppHandle& app);

// The owner's private data directory in the application data folder.
std::expected<std::filesystem::path, std::string> root(const app::AppHandle& app, const std::string& owner);

bool access_on(const app::AppHandle& app);

void signal_cancel_operations(const app::AppHandle& app);
void signal_set_access(const app::AppHandle& app, const std::string& mode);

// Marks Signal as stopping, revokes what runs and waits at most the
// configured second for the operation lock.
void shutdown(const app::AppHandle& app);

// The cancel of one device-link attempt, by its id.
void signal_cancel_link(const app::AppHandle& app, const std::string& id);

// The recent-messages read after the owner check and with the operation
// lock held; `started` is set once `receive` has been started.
boost::asio::awaitable<std::expected<json::Json, std::string>> receive(app::AppHandle app, std::string owner,
                                                                      std::uint64_t account_generation,
                                                                      std::uint64_t signal_generation, bool& started);

// {owner, enabled, access, helperAvailable}.
std::expected<json::Json, std::string> send_status(const app::AppHandle& app, const std::string& owner);

struct SendReview {
  std::string route;
  std::string fingerprint;
  std::string account;  // the linked account sends go out from
};

// The route and fingerprint of a send to `peer`; strict when a message is
// prepared (the send switch must be on for the linked account), not strict
// when it is confirmed (a changed switch shows as a changed fingerprint).
boost::asio::awaitable<std::expected<SendReview, std::string>> send_review(app::AppHandle app, std::string owner,
                                                                          std::string peer,
                                                                          std::uint64_t account_generation, bool strict);

// Sends one confirmed message from the linked account.
boost::asio::awaitable<SendOutcome> send_text(app::AppHandle app, std::string owner, std::uint64_t account_generation,
                                              std::string account, std::string recipient, std::string text);

}  // namespace ostrel::signal
