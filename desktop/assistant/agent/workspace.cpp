#include "desktop/assistant/agent/workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace ostrel::ostrel_workspace {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateMode = 0700;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Closes the folder it holds when it goes.
class Folder {
 public:
  explicit Folder(int fd) : fd_(fd) {}
  Folder(Folder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Folder& operator=(Folder&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string owner_hex(std::string_view owner) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(owner.size() * 2);
  for (unsigned char byte : owner) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0xF]);
  }
  return hex;
}

// Creates `name` below `parent` (an existing one is accepted), opens it
// without following a link, and makes it private. Working through open
// folders means a link swapped in between the steps is never followed.
std::expected<Folder, std::string> private_folder(const Folder& parent, const std::string& name) {
  if (::mkdirat(parent.fd(), name.c_str(), kPrivateMode) != 0 && errno != EEXIST) {
    return std::unexpected(std::string(kCannotPrepareText));
  }
  Folder folder(::openat(parent.fd(), name.c_str(), kFolderFlags | O_NOFOLLOW));
  if (folder.fd() < 0) {
    bool not_folder = errno == ELOOP || errno == ENOTDIR;
    return std::unexpected(std::string(not_folder ? kNotRealFolderText : kCannotInspectText));
  }
  struct stat status {};
  if (::fstat(folder.fd(), &status) != 0) return std::unexpected(std::string(kCannotInspectText));
  if (!S_ISDIR(status.st_mode)) return std::unexpected(std::string(kNotRealFolderText));
  if (::fchmod(folder.fd(), kPrivateMode) != 0) return std::unexpected(std::string(kCannotProtectText));
  return folder;
}

}  // namespace

std::expected<fs::path, std::string> prepare(const fs::path& home, std::string_view owner) {
  if (owner.empty() || owner.size() > kMaxOwnerBytes || !home.is_absolute()) {
    return std::unexpected(std::string(kUnavailableText));
  }
  const std::array<std::string, 4> names = {".ostrel", "workspaces", owner_hex(owner), "Ostrel"};

  Folder current(::open(home.c_str(), kFolderFlags));
  if (current.fd() < 0) return std::unexpected(std::string(kCannotPrepareText));
  fs::path path = home;
  for (const auto& name : names) {
    auto next = private_folder(current, name);
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
    path /= name;
  }
  return path;
}

}  // namespace ostrel::ostrel_workspace
