// The interface's contact link commands: "peer_contact_link",
// "sync_peer_contact_link", "contact_conversations" and "contact_add_handle".
#pragma once

#include "desktop/app/command_table.h"

namespace ostrel::contact_links {

void register_commands(app::CommandTable& table);

}  // namespace ostrel::contact_links
