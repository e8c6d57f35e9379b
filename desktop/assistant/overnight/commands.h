// The overnight commands of the web interface: the status and the control
// of the job (settings with the timer that starts it, the wake option, the
// page's ready report, run now) and the digest, card and cursor commands.
// Each first checks that the owner the interface expects is still the
// signed-in owner; the generation it gives goes with every worker request.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/assistant/overnight/run_services.h"

namespace ostrel::overnight {

inline constexpr char kCouldNotScheduleText[] = "Could not schedule Overnight";
inline constexpr char kCouldNotRemoveText[] = "Could not remove the schedule";
inline constexpr char kTurnOnFirstText[] = "Turn Ostrel Overnight on first";
inline constexpr char kCouldNotChangeWakeText[] = "Could not change the wake schedule";
inline constexpr char kAlreadyRunningText[] = "Overnight is already running";

// The worker's status reply with `running`, `progress`, `scheduled`,
// `wakeScheduled`, `wakeAvailable` (this system can wake on a timer),
// `next` and `preferredModels` added.
boost::asio::awaitable<std::expected<json::Json, std::string>> overnight_status(app::AppHandle app, std::string owner);

// The local date and time of the next start at `hour`:`minute` (midnight
// when the time is not valid): today when that time is still ahead,
// otherwise tomorrow's date at that time; "%Y-%m-%dT%H:%M".
std::string next_start(const LocalTime& now, std::uint32_t hour, std::uint32_t minute);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::overnight
