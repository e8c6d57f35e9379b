// The start-up side of overnight runs: telling a headless scheduled start
// (`--overnight`) from a normal one, handing a scheduled run to an instance
// that already runs, taking overnight addresses out of opened addresses, and
// leaving headless mode when the owner turns to the program.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/app_handle.h"

namespace ostrel::overnight {

inline constexpr char kOvernightArgument[] = "--overnight";
inline constexpr char kScheduledRunAddress[] = "ostrel://overnight?run=scheduled";
// A headless start whose requested run has not begun by then ends itself.
inline constexpr std::chrono::seconds kHeadlessGiveUp{300};

// True for exactly "ostrel://overnight?run=scheduled", also with the path "/".
bool is_overnight_address(std::string_view address);

// True for a headless scheduled start. A second scheduled start while
// another instance holds the instance lock hands its run over and ends the
// process with status 0.
bool startup(const app::AppHandle& app);

// Takes the overnight addresses out and asks for a run when there was one;
// gives back the others in their order.
std::vector<std::string> receive(const app::AppHandle& app, std::vector<std::string> addresses);

void leave_headless(const app::AppHandle& app);

}  // namespace ostrel::overnight
