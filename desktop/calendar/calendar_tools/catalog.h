// The calendar tools offered to the agent: `get_events`, `log_event` and
// `update_event`, as Model Context Protocol tool definitions. The
// descriptions are the agent's instructions for each tool.
#pragma once

#include "core/json.h"

namespace ostrel::calendar_tools {

// The three definitions in the order get_events, log_event, update_event.
json::Json catalog();

}  // namespace ostrel::calendar_tools
