#include "store/store_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::worker {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kGroupAndOtherBits = 077;
constexpr mode_t kNewStoreMode = 0600;

bool private_to_user(const struct stat& st) { return (st.st_mode & kGroupAndOtherBits) == 0; }

// The folder itself, not what a link there points to.
Result<void> check_folder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(Error::Storage);
  if (!S_ISDIR(st.st_mode) || !private_to_user(st)) return std::unexpected(Error::Storage);
  return {};
}

// Creates an empty store file, or accepts an existing regular private one.
Result<void> create_or_check_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewStoreMode);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno != EEXIST) return std::unexpected(Error::Storage);
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::unexpected(Error::Storage);
  if (!S_ISREG(st.st_mode) || !private_to_user(st)) return std::unexpected(Error::Storage);
  return {};
}

Result<std::string> canonical_path(const fs::path& folder, const fs::path& name) {
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr) return std::unexpected(Error::Storage);
  return (fs::path(resolved) / name).string();
}

}  // namespace

Result<std::string> prepare_store_file(const std::string& path) {
  const fs::path file(path);
  // A bare file name has the empty path as its folder, which cannot be read.
  if (!file.has_relative_path()) return std::unexpected(Error::Storage);
  const fs::path folder = file.parent_path();
  if (auto r = check_folder(folder); !r) return std::unexpected(r.error());
  if (auto r = create_or_check_file(file); !r) return std::unexpected(r.error());
  const fs::path name = file.filename();
  if (name.empty()) return std::unexpected(Error::Storage);
  return canonical_path(folder, name);
}

}  // namespace ostrel::worker
