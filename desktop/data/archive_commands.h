// The reading commands of the stored life-graph archive: the status of what
// is stored and one page of a stored collection. The desktop keeps nothing
// itself: both forward the worker's answer unchanged after the owner check.
#pragma once

#include "desktop/app/command_table.h"

namespace ostrel::ostrel_data {

void register_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_data
