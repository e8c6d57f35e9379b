#include "runtime-connections/developer_tools.h"

#include <fstream>
#include <vector>

#include <sys/stat.h>

#include "runtime-connections/managed_root.h"

namespace ostrel::runtimes::developer_tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTools[] = {
    "git",   "python3", "pip3",    "pydoc3", "python3-config", "clang",   "clang++",           "cc",
    "c++",   "gcc",     "g++",     "cpp",    "make",           "gnumake", "ld",                "ar",
    "as",    "nm",      "ranlib",  "strip",  "lipo",           "otool",   "libtool",           "install_name_tool",
    "dsymutil", "lldb", "swift",   "swiftc", "xcodebuild",     "xcrun",   "svn",               "bison",
    "flex",  "m4",      "gcov",
};

constexpr char kGuardFolder[] = "developer-tools-guard";

std::optional<fs::path> compute_guard(const fs::path& root) {
  if (developer_dir()) return std::nullopt;
  fs::path folder = root / kGuardFolder;
  if (!write_guard(folder)) return std::nullopt;
  return folder;
}

// Component by component, so that "/usr/bin/" counts and "/usr/bin/x" does not.
bool is_usr_bin(const fs::path& folder) {
  static const std::vector<std::string> usr_bin = {"/", "usr", "bin"};
  std::vector<std::string> parts;
  for (const auto& part : folder) {
    if (!part.empty()) parts.push_back(part.string());
  }
  return parts == usr_bin;
}

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::span<const std::string_view> tool_names() { return kTools; }

std::string guard_script(std::string_view name) {
  std::string n(name);
  return "#!/bin/sh\n"
         "# Ostrel: /usr/bin/" + n + " offers to install Apple's developer tools when they are missing.\n"
         "if /usr/bin/xcode-select -p >/dev/null 2>&1; then exec /usr/bin/" + n + " \"$@\"; fi\n"
         "echo \"" + n + ": Apple's command line developer tools are not installed on this computer\" >&2\n"
         "exit 127\n";
}

std::optional<fs::path> developer_dir() {
  // The system's tools are the real programs in /usr/bin.
  return fs::path("/");
}

std::optional<fs::path> guard_dir() {
  auto root = managed::root();
  if (!root) return std::nullopt;
  // Worked out by the first caller; later callers wait for it and reuse it.
  static const std::optional<fs::path> guard = compute_guard(*root);
  return guard;
}

void insert_guard(Folders& folders, const fs::path& guard) {
  for (auto it = folders.begin(); it != folders.end(); ++it) {
    if (is_usr_bin(*it)) {
      folders.insert(it, guard);
      return;
    }
  }
}

std::expected<void, std::error_code> write_guard(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(last_error());
  for (auto name : kTools) {
    fs::path file = folder / std::string(name);
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << guard_script(name);
      out.close();
      if (!out) return std::unexpected(std::make_error_code(std::errc::io_error));
    }
    if (::chmod(file.c_str(), 0700) != 0) return std::unexpected(last_error());
  }
  return {};
}

}  // namespace ostrel::runtimes::developer_tools
