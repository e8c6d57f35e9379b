// The owner's two levers on the scan: "Scan now" (optionally through an
// active Instagram pause the owner confirmed) and the pause switch, kept as
// the marker file "automatic-scans-paused" in the account folder. Both
// check the owner first and reach the task only through `ScanState` and the
// marker file; neither runs the worker.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::instagram_scan {

inline constexpr char kResumeFailedText[] = "Could not resume automatic scans";

// The active retry time that asks for the owner's confirmation, if any.
std::optional<double> confirm_needed(const json::Json& status, bool override_pause, double now);

boost::asio::awaitable<std::expected<json::Json, std::string>> instagram_scan_now(app::AppHandle app,
                                                                                  std::string expected_owner,
                                                                                  bool override_pause);
boost::asio::awaitable<std::expected<json::Json, std::string>> instagram_scan_pause(app::AppHandle app,
                                                                                    std::string expected_owner,
                                                                                    bool paused);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::instagram_scan
