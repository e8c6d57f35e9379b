// Where runtime tools are looked for. A desktop program may inherit a
// minimal PATH, so the search list adds fixed folders of its own; the same
// list, joined with colons, is the PATH given to every runtime, probe and
// setup script the program starts, so that they find the same tools.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::runtimes {

using Folders = std::vector<std::filesystem::path>;

// What the search list is built from.
struct Environment {
  std::optional<std::string> path;                 // PATH
  std::optional<std::filesystem::path> home;       // HOME
  std::optional<std::filesystem::path> managed_root;
  std::optional<std::filesystem::path> guard;      // the developer-tools guard folder

  // From the program's own environment, the recorded managed root and its
  // developer-tools guard.
  static Environment current();
};

// In order: the managed bin folder (when the managed Node.js is in place),
// the absolute PATH entries (empty and relative ones are left out), four
// folders under the home folder, then
// /usr/local/bin and /usr/bin, with the guard (when
// there is a managed root and a guard) just before the first /usr/bin.
// Never de-duplicated.
Folders search_paths(const Environment& environment);
Folders search_paths();

// The first `name` in `folders` that is a regular file (links followed)
// with an execute bit; the joined path, unchanged.
std::optional<std::filesystem::path> resolve(std::string_view name, const Folders& folders);

// The folders joined with ':', or nothing when one of them contains ':'.
std::optional<std::string> join_path(const Folders& folders);

}  // namespace ostrel::runtimes
