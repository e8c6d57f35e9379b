// The data tool bridge as the program runs it: the tool families it has and
// the turn's way to start a bridge and ask the cloud catalogue.
#pragma once

#include <memory>

#include "desktop/app/app_handle.h"
#include "desktop/ostrel_tools/dispatch.h"

namespace ostrel::ostrel_tools {

// The families of this program: Gmail reads (listed when the owner's mail
// grant is usable) and the artifact library's tools; every other area is
// missing until it is built (`missing_families`).
std::shared_ptr<const ToolFamilies> program_families();

// Gives the agent's turns the data tools with `families`: their bridge
// starter, and the cloud catalogue when the families have one.
void attach(const app::AppHandle& app, std::shared_ptr<const ToolFamilies> families = program_families());

}  // namespace ostrel::ostrel_tools
