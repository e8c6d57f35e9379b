// The usage note an agent turn adds to its prompt: the runtime's recorded
// usage limits and recent switches, read from the usage store only when it
// is free at that moment, so a turn never waits for a refresh.
#pragma once

#include <string>
#include <string_view>

#include "desktop/app/app_handle.h"

namespace ostrel::ai_usage {

// Two line feeds and the note for `runtime` ("claude" is read as
// "claude_code"), or empty when there is nothing to say or the store is
// busy, broken or not opened yet.
std::string context_line(const app::AppHandle& app, std::string_view runtime);

}  // namespace ostrel::ai_usage
