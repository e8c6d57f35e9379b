// The commands of the local assistant that talk to local model servers:
// `list_ollama_models`.
#pragma once

#include "desktop/app/command_table.h"

namespace ostrel::app {

void register_local_model_commands(CommandTable& table);

}  // namespace ostrel::app
