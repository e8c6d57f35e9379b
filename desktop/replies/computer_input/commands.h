// The nine commands of computer input: the settings page's three, the
// Quick Ask overlay's five and the main window's report.
#pragma once

#include "desktop/app/command_table.h"

namespace ostrel::computer_input {

void register_commands(app::CommandTable& table);

}  // namespace ostrel::computer_input
