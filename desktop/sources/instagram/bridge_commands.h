// The Instagram bridge's commands of the interface.
#pragma once

#include "desktop/app/command_table.h"

namespace ostrel::instagram {

void register_commands(app::CommandTable& table);

}  // namespace ostrel::instagram
