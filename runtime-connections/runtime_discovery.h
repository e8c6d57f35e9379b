// Discovery of the agent runtimes on this computer: for each runtime of the
// catalogue, whether it is installed, its sign-in state, the command that
// sets it up, where its protocol adapter was found and whether the program
// can install its own adapter. Discovery blocks (it tests files and runs
// status commands one after another) and never fails as a whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "runtime-connections/managed_resolution.h"
#include "runtime-connections/runtime_catalogue.h"
#include "runtime-connections/search_paths.h"

namespace ostrel::runtimes {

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
  std::optional<std::string> problem;  // why the runtime cannot run here although installed
};

// One entry per runtime of the catalogue, in its order.
std::vector<RuntimeStatus> discover(const Folders& folders);

json::Json to_json(const RuntimeStatus& status);
json::Json to_json(const std::vector<RuntimeStatus>& statuses);

}  // namespace ostrel::runtimes
