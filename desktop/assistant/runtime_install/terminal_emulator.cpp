#include "desktop/assistant/runtime_install/terminal_emulator.h"

#include <chrono>
#include <string_view>

#include "core/process.h"
#include "runtime-connections/managed_root.h"
#include "runtime-connections/runtime_catalogue.h"
#include "runtime-connections/search_paths.h"

namespace ostrel::runtime_install {

namespace {

// What a terminal needs to reach the desktop and start the owner's shell.
constexpr std::string_view kTerminalVariables[] = {
    "HOME",         "USER",          "LOGNAME",         "LANG",
    "LC_ALL",       "SHELL",         "TERM",            "DISPLAY",
    "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
    "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
};

// `setsid -f` starts the terminal in a new session and returns at once.
constexpr char kSetsid[] = "/usr/bin/setsid";
constexpr auto kHandOverLimit = std::chrono::seconds(10);

}  // namespace

std::expected<void, std::string> TerminalEmulator::open(const std::filesystem::path& launcher) {
  if (!runtimes::managed::executable(program_)) return std::unexpected("no terminal emulator at " + program_.string());
  process::SpawnOptions options;
  options.argv = {kSetsid, "-f", program_.string(), "-e", launcher.string()};
  options.environment = runtimes::probe_environment({std::begin(kTerminalVariables), std::end(kTerminalVariables)},
                                                    runtimes::search_paths());
  options.discard_stdout = true;
  options.discard_stderr = true;
  auto child = process::Child::spawn(options);
  if (!child) return std::unexpected("the terminal could not be started: " + child.error());
  child->close_stdin();
  auto status = child->wait(process::Clock::now() + kHandOverLimit);
  if (!status) return std::unexpected("the terminal did not start: " + status.error());
  if (*status != 0) return std::unexpected("the terminal could not be started (status " + std::to_string(*status) + ")");
  return {};
}

}  // namespace ostrel::runtime_install
