// The runtime installation commands: `install_ostrel_assistant` installs the
// Claude Code or Codex connection with its own Node.js and reports its
// progress as `ostrel-assistant-install` events.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "desktop/app/command_table.h"
#include "desktop/assistant/runtime_install/installer.h"

namespace ostrel::runtime_install {

inline constexpr char kInstallEvent[] = "ostrel-assistant-install";
inline constexpr char kManagedRuntimeFolder[] = "assistant-runtime";

// The managed runtime folder in the application data folder; nothing when
// that folder is unknown. It is neither created nor resolved.
std::optional<std::filesystem::path> root(const app::AppHandle& app);

// The installer's settings: the application's download settings over the
// built-in ones.
InstallSettings settings_for(const app::AppHandle& app);

// The connection record of a runtime id.
using Catalogue = std::function<std::optional<ManagedConnection>(std::string_view id)>;

// Serves `install_ostrel_assistant` with the connections of `catalogue`
// (the built-in ones in the program).
void serve_install_assistant(app::CommandTable& table, Catalogue catalogue);

// Registers every command of this area.
void register_commands(app::CommandTable& table);

}  // namespace ostrel::runtime_install
