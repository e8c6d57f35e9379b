// Every state object of the program, registered as the program registers
// them: for tests that run commands through a whole application handle.
#pragma once

#include "desktop/app/state_registry.h"

namespace ostrel::testing {

void register_program_states(app::StateRegistry& registry);

}  // namespace ostrel::testing
