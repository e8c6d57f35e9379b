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
// True for the address "ostrel://overnight?run=scheduled", also with the
// path "/" and whatever fragment follows it.
bool is_overnight_address(std::string_view address);

// True for a headless scheduled start. A second scheduled start while
// another instance holds the instance lock hands its run over and ends the
// process with status 0.
bool startup(const app::AppHandle& app);

// Takes the overnight addresses out and asks for a run when there was one,
// which starts at once when the page has already named its owner; gives
// back the others in their order. A headless start whose requested run has
// not begun within the overnight runs' give-up wait ends itself.
std::vector<std::string> receive(const app::AppHandle& app, std::vector<std::string> addresses);

void leave_headless(const app::AppHandle& app);

}  // namespace ostrel::overnight
