// The interface's Instagram link commands: "sync_instagram_contact_link"
// and "instagram_contact_link".
#pragma once

#include "desktop/app/command_table.h"

namespace ostrel::instagram_links {

void register_commands(app::CommandTable& table);

}  // namespace ostrel::instagram_links
