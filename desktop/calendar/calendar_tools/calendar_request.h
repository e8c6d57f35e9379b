// `desktop_calendar_request`: the receipt of one saved calendar request, from
// what the local worker holds (nothing is sent), or, with `retry`, after the
// saved request has been executed again. A retry shares the one data
// permit with the desktop data actions and is refused while it is taken.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::calendar_tools {

inline constexpr char kChooseRequestText[] = "Choose a saved calendar request";

// The result of a request without a recorded outcome when only reported.
json::Json report_only(const json::Json& attempts);

boost::asio::awaitable<std::expected<json::Json, std::string>> desktop_calendar_request(app::AppHandle app,
                                                                                        std::string expected_owner,
                                                                                        std::string operation,
                                                                                        bool retry);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::calendar_tools
