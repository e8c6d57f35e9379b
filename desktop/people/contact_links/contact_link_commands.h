// The interface's contact link commands: "peer_contact_link",
// "sync_peer_contact_link", "contact_conversations" and "contact_add_handle".
#pragma once

#include <expected>
#include <string>

#include "core/json.h"
#include "desktop/app/command_table.h"

namespace ostrel::contact_links {

void register_commands(app::CommandTable& table);

// A link operation's outcome as a command's answer.
app::CommandReply command_reply(std::expected<json::Json, std::string> result);

}  // namespace ostrel::contact_links
