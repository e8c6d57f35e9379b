// The local assistant's chat commands: `ask_ai` (the interface chooses the
// model), `ask_ai_agent` (the default model) and `list_ollama_models`, and
// the workspace file commands beside them.
#pragma once

#include "desktop/app/command_table.h"

namespace ostrel::local_assistant {

void register_commands(app::CommandTable& table);

}  // namespace ostrel::local_assistant
