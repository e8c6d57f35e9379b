// The interface commands of agent turns: start_ostrel_turn,
// control_ostrel_agent, cancel_ostrel_turn, steer_ostrel_turn and
// ostrel_agent_history.
#pragma once

#include "desktop/app/command_table.h"

namespace ostrel::ostrel_agent {

void register_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_agent
