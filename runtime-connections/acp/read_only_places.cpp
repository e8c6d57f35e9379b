#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <vector>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime-connections/acp/read_only.h"
#include "runtime-connections/acp/read_only_words.h"

namespace ostrel::runtimes::acp {

namespace {

using Components = std::vector<std::string_view>;

Components components(std::string_view path) {
  Components parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

bool begins_with(const Components& path, const Components& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

bool begins_with(std::string_view path, std::string_view prefix) {
  return begins_with(components(path), components(prefix));
}

std::string parent(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos || slash == 0 ? std::string() : std::string(path.substr(0, slash));
}

std::optional<std::string> link_text(const std::string& path) {
  std::array<char, 4096> buffer{};
  auto length = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The places whose links name the process that looks at them: what they
// lead to in the check is not what they lead to in the command.
bool through_proc(std::string_view real) { return real == "/proc" || real.starts_with("/proc/"); }

}  // namespace

std::optional<std::string> user_home(const std::string& name) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return std::nullopt;
  return std::string(found->pw_dir);
}

std::optional<std::string> resolve_on_disk(std::string_view path, std::string_view cwd) {
  std::string joined = path.starts_with("/") ? std::string(path) : std::string(cwd) + "/" + std::string(path);
  std::deque<std::string> rest;
  for (auto part : components(joined)) rest.emplace_back(part);
  std::string current;  // the real folder reached so far; empty is the root
  bool missing = false;  // from here on nothing exists, and names are taken as they stand
  int links = 0;
  while (!rest.empty()) {
    std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      current = parent(current);
      continue;
    }
    std::string next = current + "/" + name;
    if (missing) {
      current = std::move(next);
      continue;
    }
    struct stat status {};
    if (::lstat(next.c_str(), &status) != 0) {
      if (errno != ENOENT) return std::nullopt;
      missing = true;
      current = std::move(next);
      continue;
    }
    if (S_ISLNK(status.st_mode)) {
      if (++links > kMaxPathLinks) return std::nullopt;
      auto target = link_text(next);
      if (!target) return std::nullopt;
      auto parts = components(*target);
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) rest.emplace_front(*it);
      if (target->starts_with("/")) current.clear();
      continue;
    }
    // The kernel goes no further through a file that is not a folder.
    if (!rest.empty() && !S_ISDIR(status.st_mode)) missing = true;
    current = std::move(next);
    if (through_proc(current)) return std::nullopt;
  }
  return current.empty() ? std::string("/") : current;
}

std::optional<std::string> resolve(std::string_view path, std::string_view cwd, std::string_view home) {
  std::string joined;
  if (path == "~") {
    joined = home;
  } else if (path.starts_with("~/")) {
    joined = std::string(home) + "/" + std::string(path.substr(2));
  } else if (path.starts_with("~")) {
    auto slash = path.find('/');
    auto user = user_home(std::string(path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1)));
    if (!user) return std::nullopt;
    joined = *user;
    if (slash != std::string_view::npos) joined += path.substr(slash);
  } else {
    joined = path;
  }
  return resolve_on_disk(joined, cwd);
}

bool sensitive(std::string_view path, std::string_view home) {
  static constexpr std::array<std::string_view, 10> kSystemTops = {"dev",  "etc", "System", "private", "Library",
                                                                   "proc", "sys", "root",   "boot",    "run"};
  static constexpr std::array<std::string_view, 22> kSecretNames = {
      ".ssh",          ".aws",          ".kube",      ".gnupg",     ".azure",           ".netrc",
      ".npmrc",        "id_rsa",        "id_dsa",     ".docker",    ".pypirc",          "Cookies",
      "chat.db",       "id_ecdsa",      "Keychains",  "auth.json",  "id_ed25519",       "credentials",
      ".password-store", ".git-credentials", "credentials.json", ".credentials.json"};
  static constexpr std::array<std::string_view, 6> kSecretEndings = {".pem", ".p12", ".pfx", ".key", ".keychain",
                                                                     ".keychain-db"};
  auto parts = components(path);
  if (!parts.empty() && std::find(kSystemTops.begin(), kSystemTops.end(), parts.front()) != kSystemTops.end())
    return true;
  for (auto prefix : {"/var/db", "/var/root", "/var/lib"})
    if (begins_with(parts, components(prefix))) return true;
  auto home_parts = components(home);
  for (auto inside : {"Library", ".config", ".local/share", ".local/state"}) {
    auto prefix = home_parts;
    for (auto part : components(inside)) prefix.push_back(part);
    if (begins_with(parts, prefix)) return true;
  }
  return std::any_of(parts.begin(), parts.end(), [](std::string_view part) {
    if (std::find(kSecretNames.begin(), kSecretNames.end(), part) != kSecretNames.end()) return true;
    if (part.starts_with(".env")) return true;
    return std::any_of(kSecretEndings.begin(), kSecretEndings.end(),
                       [&](std::string_view ending) { return part.ends_with(ending); });
  });
}

namespace {

// The system's own places that are never read, whatever their names.
bool system_place(std::string_view path) {
  for (auto top : {"/proc", "/sys", "/dev", "/run", "/var/run", "/etc"})
    if (begins_with(path, top)) return true;
  return false;
}

// The folders that hold installed software and nothing of the owner's.
bool software_place(std::string_view path) {
  auto parts = components(path);
  if (parts.empty()) return false;
  auto top = parts.front();
  return top == "usr" || top == "opt" || top == "bin" || top == "sbin" || top.starts_with("lib");
}

}  // namespace

std::optional<ReadablePlaces> ReadablePlaces::of(std::string_view work, std::string_view home) {
  if (!work.starts_with("/") || !home.starts_with("/")) return std::nullopt;
  auto real_work = resolve_on_disk(work, "/");
  auto real_home = resolve_on_disk(home, "/");
  if (!real_work || !real_home) return std::nullopt;
  struct stat status {};
  if (::stat(real_work->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  if (begins_with(*real_home, *real_work) || begins_with(home, *real_work)) return std::nullopt;
  if (system_place(*real_work) || sensitive(*real_work, home) || sensitive(*real_work, *real_home))
    return std::nullopt;
  ReadablePlaces places;
  places.work_ = std::move(*real_work);
  places.home_ = std::string(home);
  places.real_home_ = std::move(*real_home);
  return places;
}

bool ReadablePlaces::inside_work(std::string_view path) const { return begins_with(path, work_); }

bool ReadablePlaces::readable(std::string_view path) const {
  if (!path.starts_with("/") || sensitive(path, home_) || sensitive(path, real_home_)) return false;
  if (inside_work(path)) return true;
  if (system_place(path) || begins_with(path, real_home_) || begins_with(path, home_)) return false;
  return software_place(path);
}

bool ReadablePlaces::tree_readable(std::string_view root, bool contents, std::size_t& budget) const {
  if (!inside_work(root) || components(root).size() < 3 || !readable(root)) return false;
  std::vector<std::string> folders = {std::string(root)};
  while (!folders.empty()) {
    std::string folder = std::move(folders.back());
    folders.pop_back();
    DIR* listing = ::opendir(folder.c_str());
    // What the check cannot list, the command (run by the same user) cannot read.
    if (listing == nullptr) continue;
    bool fine = true;
    while (auto* entry = ::readdir(listing)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (budget == 0) {
        fine = false;
        break;
      }
      --budget;
      std::string path = folder + "/" + std::string(name);
      if (contents && (sensitive(path, home_) || sensitive(path, real_home_))) {
        fine = false;
        break;
      }
      struct stat status {};
      if (::lstat(path.c_str(), &status) != 0) continue;
      if (S_ISLNK(status.st_mode)) {
        auto target = resolve_on_disk(path, "/");
        if (!target || !readable(*target)) {
          fine = false;
          break;
        }
      } else if (S_ISDIR(status.st_mode)) {
        folders.push_back(std::move(path));
      }
    }
    ::closedir(listing);
    if (!fine) return false;
  }
  return true;
}

}  // namespace ostrel::runtimes::acp
