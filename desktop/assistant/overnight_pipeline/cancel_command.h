// The `overnight_cancel` command: one atomic exchange on the overnight
// state's cancel flag. It answers at once with null, does not wait for the
// run to stop, and succeeds also when no run is active.
#pragma once

#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::overnight::pipeline {

void overnight_cancel(const app::AppHandle& app);

void register_cancel_command(app::CommandTable& table);

}  // namespace ostrel::overnight::pipeline
