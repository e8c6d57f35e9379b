// The commands served by the start-up area itself: the greeting, the
// discovery of agent runtimes and the detection of local model servers.
#pragma once

#include "desktop/app/command_table.h"

namespace ostrel::app {

inline constexpr char kRuntimeChecksFailedText[] = "Runtime checks could not finish";

// The greeting of `greet`.
std::string greeting(const std::string& name);

void register_builtin_commands(CommandTable& table);

}  // namespace ostrel::app
