// The overnight runs' work: a run that passed its gates goes through the
// pipeline on the program's host, and a stored digest's upload body is the
// pipeline's redacted sync form.
#pragma once

#include "desktop/app/overnight_state.h"

namespace ostrel::app {

void wire_overnight_runs(overnight::OvernightState& state);

}  // namespace ostrel::app
