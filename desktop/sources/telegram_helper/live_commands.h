// The commands of the live Telegram link: the owner's API credentials, the
// sign-in steps and the sign-out, the status object every one of them
// answers with, the chat list and pages of messages asked of the running
// helper.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/sources/telegram_helper/telegram_protocol.h"

namespace ostrel::telegram_helper {

void register_commands(app::CommandTable& table);

// What the owner typed for one sign-in step; the text is wiped when dropped.
struct LoginInput {
  LoginStep kind = LoginStep::None;
  std::string value;

  LoginInput(LoginStep kind, std::string value) : kind(kind), value(std::move(value)) {}
  LoginInput(const LoginInput&) = delete;
  LoginInput& operator=(const LoginInput&) = delete;
  LoginInput(LoginInput&&) noexcept = default;
  LoginInput& operator=(LoginInput&&) noexcept = default;
  ~LoginInput();

  bool valid() const;
};

// The status object the interface draws the Telegram panel from.
boost::asio::awaitable<std::expected<json::Json, std::string>> telegram_live_status(app::AppHandle app,
                                                                                     std::string expected_owner);

// {"disappearing", "protected"} from the helper's skipped counts.
json::Json excluded_counts(const std::map<std::string, std::uint64_t>& skipped);

// The account binding when a direct send can go out now.
std::optional<std::string> direct_send_account(const app::AppHandle& app, const std::string& owner_key);

// Peer key → the worker's contact match, asked 200 queries at a time; a
// failed request leaves its peers out.
boost::asio::awaitable<std::map<std::string, json::Json>> contact_matches(app::AppHandle app, std::string owner_key,
                                                                          std::uint64_t generation,
                                                                          std::vector<json::Json> queries);

}  // namespace ostrel::telegram_helper
