// The web engine's page processes of this test's own program, found in
// /proc by the name the kernel keeps for them (15 characters of
// WebKitWebProcess), started by this process directly or through a sandbox:
// for tests that end a page's process by its id, as a crash would.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace ostrel::gtk_shell {

using Pids = std::set<pid_t>;

// The parent of a process, and its name, from its stat line; none once it
// has ended.
inline std::optional<pid_t> parent_of(pid_t pid, std::string* name = nullptr) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  if (name) *name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  if (state == "Z") return std::nullopt;
  return parent;
}

inline Pids web_processes() {
  Pids found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string name;
    const pid_t pid = std::stoi(id);
    auto parent = parent_of(pid, &name);
    if (!parent || !name.starts_with("WebKitWebProces")) continue;
    for (pid_t up = *parent; up > 1; up = parent_of(up).value_or(0)) {
      if (up == ::getpid()) {
        found.insert(pid);
        break;
      }
    }
  }
  return found;
}

inline Pids without(const Pids& all, const Pids& taken) {
  Pids left;
  for (pid_t pid : all) {
    if (!taken.contains(pid)) left.insert(pid);
  }
  return left;
}

inline std::string named(const Pids& pids) {
  std::string out;
  for (pid_t pid : pids) out += (out.empty() ? "" : ",") + std::to_string(pid);
  return out.empty() ? "none" : out;
}

}  // namespace ostrel::gtk_shell
