// The message archive's commands (configure, status, sync now), its
// background task and one pass for the signed-in owner.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/sources/message_archive/driver.h"

namespace ostrel::message_archive {

inline constexpr char kUnknownSourceText[] = "Unknown message source";

void register_commands(app::CommandTable& table);

// Lets the archive fetch the media downloads of `kind` ("photo", "video",
// "telegram") through `fetcher` from the next pass on.
void register_fetcher(const app::AppHandle& app, const std::string& kind, Fetcher fetcher);

// Lets the archive open the media of `source` ("telegram") through `opener`
// when it uploads them, from the next pass on.
void register_opener(const app::AppHandle& app, const std::string& source, MediaOpener opener);

// Starts the archive task: a pass every 300 seconds, and within half a
// second of the pass-requested flag. Returns at once.
void spawn(const app::AppHandle& app);

// One pass for whoever is signed in; nothing when nobody is.
boost::asio::awaitable<void> run_pass(app::AppHandle app);

}  // namespace ostrel::message_archive
