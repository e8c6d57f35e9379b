// The program entry: assembles the application in a fixed order (state
// objects, the command entry behind the window guard, the setup step, the
// application context) and gives the calling thread to the shell's event
// loop with the run-event handler. Returns the program's exit status.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/startup/area_services.h"
#include "desktop/app/command_table.h"
#include "desktop/app/context.h"
#include "desktop/app/shell.h"

namespace ostrel::imessage_send {
class AppleEvents;
}

namespace ostrel::app {

// The program's own context: its configuration and the interface embedded
// when it was built.
std::expected<AppContext, std::string> build_context();

struct EntryParts {
  AppOptions options;
  ContextBuilder context = build_context;
  std::function<void(CommandTable&)> register_commands;
  AreaServices services = default_services();
  // Take the instance lock before anything else (waiting for a copy that
  // is still ending), hand a second start over to a running instance, and
  // listen for such hand-overs once set up.
  bool single_instance = true;
  // The Messages automation that confirmed iMessages go through; none: the
  // platform's own. Window tests hand in a recording stand-in here.
  std::shared_ptr<imessage_send::AppleEvents> apple_events;
  // Called once the state objects exist, before any command runs; the
  // command harness keeps the handle to stand in for settings screens.
  std::function<void(const AppHandle&)> assembled;
};

int run(Shell& shell, EntryParts parts);

// The application data folder: $XDG_DATA_HOME/app.ostrel.desktop, or
// ~/.local/share/app.ostrel.desktop; nothing when neither is known.
std::optional<std::filesystem::path> default_data_dir();

// The application cache folder: $XDG_CACHE_HOME/app.ostrel.desktop, or
// ~/.cache/app.ostrel.desktop; nothing when neither is known.
std::optional<std::filesystem::path> default_cache_dir();

// The application configuration folder: $XDG_CONFIG_HOME/app.ostrel.desktop,
// or ~/.config/app.ostrel.desktop; nothing when neither is known.
std::optional<std::filesystem::path> default_config_dir();

// The installed application's folder: the folder that holds this program's
// `bin` folder; nothing when the program does not run from one.
std::optional<std::filesystem::path> default_install_dir();

// Registers the bodies of every area that is built.
void register_all_commands(CommandTable& table);

}  // namespace ostrel::app
