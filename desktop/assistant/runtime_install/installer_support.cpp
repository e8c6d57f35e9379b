#include "desktop/assistant/runtime_install/installer_support.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime-connections/text_bytes.h"

namespace ostrel::runtime_install {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCheckOutputLimit = 4096;

// Removes `name` inside the open folder `parent`: a real folder with all it
// holds, anything else as one entry. Links are never followed, because
// every step works relative to an open folder and opens with O_NOFOLLOW.
void remove_entry_at(int parent, const char* name) {
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    ::unlinkat(parent, name, 0);
    return;
  }
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  while (dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    remove_entry_at(::dirfd(listing), entry->d_name);
  }
  ::closedir(listing);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

std::expected<void, std::string> private_dir(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // Missing parents are made private too.
    fs::path made;
    for (const auto& part : path) {
      made /= part;
      if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::string(kPrepareFolderText));
    }
  }
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(std::string(kPrepareFolderText));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return std::unexpected(std::string(kNotPrivateText));
  if (::chmod(path.c_str(), 0700) != 0) return std::unexpected(std::string(kPrepareFolderText));
  return {};
}

bool is_leftover(std::string_view name) {
  if (name.size() < 5) return false;
  return name.starts_with(".staging-") || name.starts_with(".old-") || name.starts_with(".link-") ||
         name.ends_with(".part");
}

void clean_leftovers(const Layout& layout) {
  for (const fs::path& folder : {layout.downloads(), layout.node_parent(), layout.connections(), layout.bin_dir()}) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
      ::close(fd);
      continue;
    }
    std::vector<std::string> found;
    while (dirent* entry = ::readdir(listing)) {
      if (is_leftover(runtimes::lossy_utf8(entry->d_name))) found.emplace_back(entry->d_name);
    }
    for (const auto& name : found) remove_entry_at(::dirfd(listing), name.c_str());
    ::closedir(listing);
  }
}

void remove_tree(const fs::path& path) {
  fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  remove_entry_at(fd, path.filename().c_str());
  ::close(fd);
}

void environment(process::SpawnOptions& command, const Layout& layout) {
  command.environment.clear();
  for (const char* name : {"HOME", "USER", "LOGNAME", "TMPDIR", "LANG"}) {
    if (const char* value = std::getenv(name)) command.environment.push_back(std::string(name) + "=" + value);
  }
  command.environment.push_back("PATH=" + layout.bin_dir().string() + ":/usr/bin:/bin");
}

std::expected<int, WaitEnd> wait_for_child(process::Child& child, process::Clock::time_point deadline,
                                           const StopTest& stopped) {
  for (;;) {
    if (stopped()) {
      child.kill_group();
      return std::unexpected(WaitEnd::Stopped);
    }
    auto now = process::Clock::now();
    if (now >= deadline) {
      child.kill_group();
      return std::unexpected(WaitEnd::TooLong);
    }
    auto ended = child.wait_until(std::min(deadline, now + kStopPoll));
    if (!ended) {
      child.kill_group();
      return std::unexpected(WaitEnd::Failed);
    }
    if (*ended) return **ended;
  }
}

std::expected<std::string, std::string> run_quiet(const fs::path& program, const std::vector<std::string>& args,
                                                  std::chrono::milliseconds timeout, const Layout& layout,
                                                  const StopTest& stopped) {
  auto deadline = process::Clock::now() + timeout;
  process::SpawnOptions command;
  command.argv.push_back(program.string());
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.discard_stderr = true;
  environment(command, layout);
  auto child = process::Child::spawn(command);
  if (!child) return std::unexpected(std::string(kCheckNoStartText));
  child->close_stdin();
  auto status = wait_for_child(*child, deadline, stopped);
  if (!status) {
    if (status.error() == WaitEnd::Stopped) return std::unexpected(std::string(kInstallStoppedText));
    if (status.error() == WaitEnd::TooLong) return std::unexpected(std::string(kCheckTooLongText));
    return std::unexpected(std::string(kCheckNoStartText));
  }
  if (*status != 0) return std::unexpected(std::string(kCheckFailedText));
  // The child has ended; only what it left in the pipe remains to be read.
  auto output = child->read_to_end(SIZE_MAX, process::Clock::now() + std::chrono::seconds(1));
  std::string_view text(reinterpret_cast<const char*>(output.output.data()), output.output.size());
  return runtimes::lossy_utf8(text.substr(0, kCheckOutputLimit));
}

std::string npm_failure(std::string_view text) {
  if (text.find("ENOSPC") != std::string_view::npos) {
    return "Your computer is out of disk space. Free some space and try again.";
  }
  if (text.find("EINTEGRITY") != std::string_view::npos) {
    return "A downloaded package did not match its expected checksum, so Ostrel stopped. Try again later.";
  }
  for (const char* network : {"ENOTFOUND", "ETIMEDOUT", "ECONNRESET", "ECONNREFUSED", "EAI_AGAIN", "ENETUNREACH", "network"}) {
    if (text.find(network) != std::string_view::npos) {
      return "Ostrel couldn't reach the npm registry. Check your internet connection and try again.";
    }
  }
  return "The assistant connection could not be installed. Try again.";
}

std::string npm_failure_report(std::string_view stderr_text, std::string_view step,
                               const std::optional<fs::path>& full_output) {
  std::string report = npm_failure(stderr_text) + " It stopped while " + std::string(step);
  std::string_view rest = stderr_text;
  std::string_view line;
  while (line.empty() && !rest.empty()) {
    auto end = rest.find('\n');
    line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && (std::isspace(static_cast<unsigned char>(line.back())) || line.back() == '.')) {
      line.remove_suffix(1);
    }
  }
  if (line.empty()) {
    report += ".";
  } else {
    report += ": \u201c" + runtimes::lossy_utf8(line.substr(0, kMaxQuotedErrorBytes)) + "\u201d.";
  }
  if (full_output) report += " The full output is in " + full_output->string() + ".";
  return report;
}

}  // namespace ostrel::runtime_install
