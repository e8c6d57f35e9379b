// The short report of the runtimes' recorded usage limits and recent
// failovers that an agent turn adds to its prompt. This build records no
// usage yet, so there is nothing to report and the line is empty.
#pragma once

#include <string>
#include <string_view>

#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_ai_usage {

// Two line feeds and the report for `runtime`, or empty when there is
// nothing to report or the record cannot be read now.
std::string context_line(const app::AppHandle& app, std::string_view runtime);

}  // namespace ostrel::ostrel_ai_usage
