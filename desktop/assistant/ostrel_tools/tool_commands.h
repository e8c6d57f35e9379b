// The commands of the web interface served by the program's own tools.
#pragma once

#include "desktop/app/command_table.h"

namespace ostrel::ostrel_tools {

// undo_trusted_ostrel_edit {expectedOwner, operation}
void register_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_tools
