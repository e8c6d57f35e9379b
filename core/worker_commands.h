// The worker's command names as the desktop writes them into a request's
// action: one constant per command, `worker_commands::archive_status` being
// "archive_status". They come from the same list as the worker's own
// `Command` enumeration (worker_command_list.inc), so the desktop cannot name
// a command the worker does not know. Names only: the desktop still never
// links worker code.
#pragma once

namespace ostrel::worker_commands {

#define OSTREL_WORKER_COMMAND(name) inline constexpr char name[] = #name;
#include "core/worker_command_list.inc"
#undef OSTREL_WORKER_COMMAND

}  // namespace ostrel::worker_commands
