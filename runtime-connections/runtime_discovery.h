// Discovery of the agent runtimes on this computer: for each runtime of the
// catalogue, whether it is installed, its sign-in state, the command that
// sets it up, where its protocol adapter was found and whether the program
// can install its own adapter. Discovery blocks (it tests files and runs
// status commands) and never fails as a whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "runtime-connections/runtime_catalogue.h"
#include "runtime-connections/search_paths.h"

namespace ostrel::runtimes {

enum class ConnectionSource { Ostrel, Path, Buzz };
std::string_view to_string(ConnectionSource source);

struct ResolvedAdapter {
  std::filesystem::path program;
  ConnectionSource source;
};

// The adapter programs of the two runtimes that have one.
std::optional<std::string_view> adapter_name(std::string_view runtime_id);

// Where the adapter of "claude" or "codex" is: the program's managed
// install, then the search folders, then the Buzz tool folder in the home
// folder; the first place that has it wins.
std::optional<ResolvedAdapter> resolve_adapter(std::string_view runtime_id, const Folders& folders,
                                               const Environment& environment);

struct RuntimeStatus {
  std::string id;
  std::string label;
  bool installed = false;
  AuthStatus auth = AuthStatus::NotInstalled;
  bool setup_available = false;
  std::string setup_command;
  std::string docs_url;
  std::string connection;
  std::optional<bool> connection_installed;          // claude and codex only
  std::optional<ConnectionSource> connection_source;
  bool install_available = false;
};

// Cursor answers its sign-in state as JSON from a private, throw-away
// configuration folder, so that the check never touches the owner's own.
AuthStatus cursor_auth_status(const std::filesystem::path& program, const Folders& folders,
                              std::chrono::milliseconds limit = kStatusTimeLimit);

std::vector<RuntimeStatus> discover(const Folders& folders, const Environment& environment);
std::vector<RuntimeStatus> discover(const Folders& folders);

json::Json to_json(const RuntimeStatus& status);
json::Json to_json(const std::vector<RuntimeStatus>& statuses);

}  // namespace ostrel::runtimes
