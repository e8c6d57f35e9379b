// What a runtime offers before a turn starts: `ostrel_agent_models` (the
// models of a runtime's session with their effort levels) and
// `ostrel_hosted_connectors` (the hosted connectors of Claude or Codex).
#pragma once

#include "desktop/app/command_table.h"

namespace ostrel::ostrel_agent {

inline constexpr char kChooseAssistantText[] = "Choose a supported assistant";

void register_runtime_model_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_agent
