// The invitation tools as the data tool bridge reaches them: the bridge's
// invitation area, put in place when the application starts.
#pragma once

#include <memory>

#include "desktop/app/app_handle.h"
#include "desktop/calendar/invitation_tools/invitation_calls.h"
#include "desktop/assistant/ostrel_tools/local_areas.h"

namespace ostrel::invitation_tools {

std::shared_ptr<ostrel_tools::InvitationArea> invitation_area(Services services);

// Installs the invitation area, with the program's services, among the bridge's local areas.
void attach(const app::AppHandle& app);

}  // namespace ostrel::invitation_tools
