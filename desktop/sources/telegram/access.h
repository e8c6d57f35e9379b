// The Telegram access mode: read-only lets the live link and the export
// import read Telegram; any other mode is kept as "off", switches the link
// off and cancels a running import.
#pragma once

#include <string_view>

#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::telegram {

void telegram_set_access(const app::AppHandle& app, std::string_view mode);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::telegram
