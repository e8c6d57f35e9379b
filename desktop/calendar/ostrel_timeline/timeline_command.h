// The owner's timeline as the account service assembles it: read through
// the account's desktop-sync call, cleaned, stamped with the owner. Nothing
// is kept on this computer. A session that is not offered the timeline
// answers {"owner","status":"unavailable"}.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::ostrel_timeline {

inline constexpr char kTimelineLabel[] = "your Ostrel timeline";

boost::asio::awaitable<std::expected<json::Json, std::string>> ostrel_timeline(app::AppHandle app,
                                                                              std::string expected_owner,
                                                                              std::optional<std::string> end,
                                                                              std::optional<std::uint32_t> days);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_timeline
