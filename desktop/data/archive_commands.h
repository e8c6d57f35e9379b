// The commands of the stored life-graph archive: the status of what is
// stored, one page of a stored collection, and the sync that downloads the
// newest export of the owner's account and stores it. The desktop keeps
// nothing itself: the export goes straight to the worker, and the reading
// commands forward the worker's answer unchanged after the owner check.
// `register_commands` also registers the data action commands.
#pragma once

#include "desktop/app/command_table.h"

namespace ostrel::ostrel_data {

inline constexpr char kArchiveAccountMismatchText[] = "Archive account did not match";

void register_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_data
