#include "desktop/sources/messages/confined_files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace ostrel::local_messages {

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FileHandle::proc_path() const { return "/proc/self/fd/" + std::to_string(fd_); }

std::optional<fs::path> canonical_path(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  fs::path out(resolved);
  ::free(resolved);
  return out;
}

bool inside(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    // A trailing separator of the root is an empty last component.
    if (r->empty() && std::next(r) == root.end()) break;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::optional<std::uint64_t> regular_size(const fs::path& path, std::uint64_t min_bytes, std::uint64_t max_bytes) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < min_bytes || size > max_bytes) return std::nullopt;
  return size;
}

std::optional<CheckedFile> open_checked(const fs::path& canonical, std::uint64_t min_bytes, std::uint64_t max_bytes) {
  // Non-blocking, so that a pipe put in the file's place cannot hold the read.
  int fd = ::open(canonical.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  FileHandle file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < min_bytes || size > max_bytes) return std::nullopt;
  // A folder on the way swapped for a link would lead the open elsewhere.
  char target[PATH_MAX + 1];
  auto length = ::readlink(file.proc_path().c_str(), target, PATH_MAX);
  if (length < 0 || std::string_view(target, static_cast<std::size_t>(length)) != canonical.native()) {
    return std::nullopt;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return CheckedFile{canonical, size, std::move(file)};
}

std::optional<fs::path> inside_up_to(const fs::path& root, const fs::path& candidate, std::uint64_t max_bytes) {
  if (!regular_size(candidate, 1, max_bytes)) return std::nullopt;
  auto file = canonical_path(candidate);
  auto folder = canonical_path(root);
  if (!file || !folder || !inside(*folder, *file)) return std::nullopt;
  return file;
}

std::optional<Bytes> read_prefix(const FileHandle& file, std::size_t limit) {
  Bytes out(limit);
  std::size_t have = 0;
  while (have < limit) {
    auto n = ::pread(file.fd(), out.data() + have, limit - have, static_cast<off_t>(have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return out;
}

}  // namespace ostrel::local_messages
