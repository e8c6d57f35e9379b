// The account permissions as the interface sees them: which are connected
// for the signed-in owner (`ostrel_permission_status`, from the keychain
// slots alone), connecting one (`connect_ostrel_permission`: the tools grant
// silently when the service offers it, otherwise one browser attempt whose
// progress the interface follows and can cancel) and cancelling an attempt.
#pragma once

#include <string>

#include "core/json.h"
#include "desktop/account/transports.h"
#include "desktop/app/command_table.h"

namespace ostrel::ostrel_account {

// {"archive", "avatars", "contactSync", "goals", "interactions", "mail",
//  "messages", "owner", "qa", "social", "tools", "toolsBuiltIn", "toolsReady"}
Async<json::Json> ostrel_permission_status(app::AppHandle app, std::string owner);

void register_permission_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_account
