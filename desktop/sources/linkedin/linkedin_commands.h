// The LinkedIn commands of the interface: the export's preview and import
// with cancel and discard, the status, the profile match, a contact's
// stored messages, and the save of a profile captured in the LinkedIn
// window. Each checks the owner first and carries the generation it got.
#pragma once

#include "desktop/app/command_table.h"

namespace ostrel::linkedin {

inline constexpr char kJobRunningText[] = "A LinkedIn import is already running";
inline constexpr char kNotProfileText[] = "This is not a LinkedIn profile address";

void register_commands(app::CommandTable& table);

void register_lookup_commands(app::CommandTable& table);
void register_preview_command(app::CommandTable& table);
void register_import_commands(app::CommandTable& table);
void register_save_command(app::CommandTable& table);

}  // namespace ostrel::linkedin
