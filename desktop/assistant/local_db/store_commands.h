// The commands of the five plain local stores and their start-up steps, in
// the order the setup step runs them: analytics events (which makes the
// data folder), chat history, calendar entries, agent profiles, governance.
#pragma once

#include <vector>

#include "desktop/app/area_services.h"
#include "desktop/app/command_table.h"

namespace ostrel::local_db {

std::vector<app::LocalDatabaseStep> database_steps();

void register_commands(app::CommandTable& table);

}  // namespace ostrel::local_db
