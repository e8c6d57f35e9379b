// The data tool bridge as the program runs it: the tool families it has and
// the turn's way to start a bridge and ask the cloud catalogue.
#pragma once

#include <memory>

#include "desktop/app/app_handle.h"
#include "desktop/assistant/ostrel_tools/dispatch.h"

namespace ostrel::ostrel_tools {

// The families of this program: the owner's cloud tools, Gmail reads
// (listed when the owner's mail grant is usable), the artifact library's
// tools, and the calendar, invitation, message-lookup and AI-usage tools of
// the areas the application has installed (`LocalAreas`); an area it has not
// is unlisted and its calls answer that it is not available yet.
std::shared_ptr<const ToolFamilies> program_families();

// Gives the agent's turns the data tools with `families`: their bridge
// starter, and the cloud catalogue when the families have one.
void attach(const app::AppHandle& app, std::shared_ptr<const ToolFamilies> families = program_families());

}  // namespace ostrel::ostrel_tools
