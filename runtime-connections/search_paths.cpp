#include "runtime-connections/search_paths.h"

#include <cstdlib>

#include "runtime-connections/developer_tools.h"
#include "runtime-connections/managed_root.h"

namespace ostrel::runtimes {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

Environment Environment::current() {
  Environment e;
  e.path = env("PATH");
  if (auto home = env("HOME")) e.home = fs::path(*home);
  e.managed_root = managed::root();
  if (e.managed_root) e.guard = developer_tools::guard_dir();
  return e;
}

Folders search_paths(const Environment& e) {
  Folders folders;
  // The managed Node.js install puts its tools here once it is in place.
  if (e.managed_root && managed::managed_node(*e.managed_root, managed::kProcessor)) {
    folders.push_back(managed::Layout(*e.managed_root).bin_dir());
  }
  if (e.path) {
    std::string_view rest = *e.path;
    while (true) {
      auto colon = rest.find(':');
      // An empty or relative entry names a folder only from wherever a
      // child happens to stand (a repository's ./bin, for one): left out.
      auto entry = rest.substr(0, colon);
      if (entry.starts_with('/')) folders.emplace_back(std::string(entry));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (e.home) {
    for (const char* sub : {".local/bin", ".cargo/bin", ".bun/bin", ".npm-global/bin"}) folders.push_back(*e.home / sub);
  }
  for (const char* fixed : {"/usr/local/bin", "/usr/bin"}) folders.emplace_back(fixed);
  if (e.managed_root && e.guard) developer_tools::insert_guard(folders, *e.guard);
  return folders;
}

Folders search_paths() { return search_paths(Environment::current()); }

std::optional<fs::path> resolve(std::string_view name, const Folders& folders) {
  for (const auto& folder : folders) {
    fs::path candidate = folder / std::string(name);
    if (managed::executable(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> join_path(const Folders& folders) {
  std::string joined;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string& f = folders[i].native();
    if (f.find(':') != std::string::npos) return std::nullopt;
    if (i) joined.push_back(':');
    joined += f;
  }
  return joined;
}

}  // namespace ostrel::runtimes
