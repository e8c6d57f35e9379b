#include "testing/program_states.h"

#include "desktop/startup/managed_states.h"

namespace ostrel::testing {

void register_program_states(app::StateRegistry& registry) { app::register_states(registry); }

}  // namespace ostrel::testing
