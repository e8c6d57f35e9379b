// The owner's inbox as the account service keeps it for the desktop: read
// through the account's desktop-sync call, cleaned, stamped with the owner
// and the time of the answer. Nothing is kept on this computer. A session
// that is not offered the inbox answers {"owner","status":"unavailable"}.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::ostrel_inbox {

inline constexpr char kInboxPath[] = "desktop/inbox";
inline constexpr char kInboxLabel[] = "your Ostrel inbox";

// Whole seconds since 1970 (0 before it); tests pass a fixed one.
using Clock = std::function<std::uint64_t()>;
std::uint64_t system_seconds();

boost::asio::awaitable<std::expected<json::Json, std::string>> ostrel_inbox_feed(app::AppHandle app,
                                                                                std::string expected_owner,
                                                                                Clock clock = system_seconds);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_inbox
