// The interface's message-action commands: access modes, conversation and
// history reads, preparation and confirmation of a reviewed message.
#pragma once

#include "desktop/app/command_table.h"

namespace ostrel::message_actions {

void register_commands(app::CommandTable& table);

}  // namespace ostrel::message_actions
