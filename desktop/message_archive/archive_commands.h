// The message archive's commands (configure, status, sync now), its
// background task and one pass for the signed-in owner.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::message_archive {

inline constexpr char kUnknownSourceText[] = "Unknown message source";

void register_commands(app::CommandTable& table);

// Starts the archive task: a pass every 300 seconds, and within half a
// second of the pass-requested flag. Returns at once.
void spawn(const app::AppHandle& app);

// One pass for whoever is signed in; nothing when nobody is.
boost::asio::awaitable<void> run_pass(app::AppHandle app);

}  // namespace ostrel::message_archive
