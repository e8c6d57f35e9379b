// The interface commands of the account core: `ostrel_account_status` (the
// signed-in identity, or null), `ostrel_account_service` (where the account
// service is on the web, `origin` and `host`: the interface fixes no address
// of its own and learns it here at start) and `contacts_set_access` (the
// Contacts source's access mode and the permission it reports).
#pragma once

#include <cstdint>
#include <string>

#include "desktop/app/command_table.h"

namespace ostrel::ostrel_account {

inline constexpr char kContactsPermissionUnavailableText[] = "Contacts permission unavailable";

void register_commands(app::CommandTable& table);

// The name of a Contacts permission status number.
std::string contacts_status_name(std::uint32_t status);

}  // namespace ostrel::ostrel_account
