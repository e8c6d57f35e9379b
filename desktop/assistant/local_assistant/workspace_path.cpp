#include "desktop/assistant/local_assistant/workspace_path.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ostrel::local_assistant {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kResolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
constexpr mode_t kFolderMode = 0777;  // less the owner's umask, as any new folder

// glibc 2.36 has no wrapper for openat2.
int openat2_beneath(int dirfd, const char* path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = kResolve;
  return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
}

std::unexpected<std::string> refusal(int code) {
  // Leaving the root (or meeting a magic link) is the guard's refusal.
  if (code == EXDEV || code == ELOOP) return std::unexpected(std::string(kOutsideWorkspaceText));
  return std::unexpected(os_error_text(code));
}

bool has_parent_component(std::string_view requested) {
  for (const auto& part : fs::path(requested)) {
    if (part == "..") return true;
  }
  return false;
}

bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a root's trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Result<Fd> open_root(const fs::path& root) {
  int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return Fd(fd);
}

}  // namespace

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<WorkspacePath> workspace_path(const fs::path& root, std::string_view requested, bool allow_missing) {
  // 1. No parent-folder step, before anything touches the disk.
  if (has_parent_component(requested)) return std::unexpected(std::string(kOutsideWorkspaceText));
  // 2. The canonical root.
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(kInvalidWorkspaceText + os_error_text(ec.value()));
  // 3. The requested path against it (an absolute one replaces it).
  fs::path joined = requested.empty() ? canonical_root : canonical_root / fs::path(requested);

  fs::path resolved;
  std::vector<fs::path> missing;
  struct stat st{};
  if (!allow_missing) {
    // 4. It must exist.
    if (::lstat(joined.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
    resolved = fs::canonical(joined, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
  } else {
    // 5. The nearest existing level, remembering the missing names.
    fs::path level = joined;
    while (::lstat(level.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::unexpected(os_error_text(errno));
      if (!level.has_filename() || !level.has_parent_path() || level.parent_path() == level) {
        return std::unexpected(std::string(kInvalidPathText));
      }
      missing.push_back(level.filename());
      level = level.parent_path();
    }
    resolved = fs::canonical(level, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
  }
  // 6. Inside the root, component by component.
  if (!inside(resolved, canonical_root)) return std::unexpected(std::string(kOutsideWorkspaceText));
  // 7. The missing names again, nearest the root first.
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) resolved /= *name;
  return WorkspacePath{canonical_root, resolved};
}

Result<Fd> open_beneath(const WorkspacePath& where, int flags, mode_t mode) {
  auto root = open_root(where.root);
  if (!root) return std::unexpected(root.error());
  fs::path relative = where.path.lexically_relative(where.root);
  if (relative.empty()) relative = ".";
  int fd = openat2_beneath(root->get(), relative.c_str(), flags, mode);
  if (fd < 0) return refusal(errno);
  return Fd(fd);
}

Result<void> make_parents_beneath(const WorkspacePath& where) {
  auto root = open_root(where.root);
  if (!root) return std::unexpected(root.error());
  fs::path parent = where.path.lexically_relative(where.root).parent_path();
  Fd current = std::move(*root);
  for (const auto& name : parent) {
    if (name.empty() || name == ".") continue;
    int fd = openat2_beneath(current.get(), name.c_str(), O_PATH | O_DIRECTORY, 0);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(current.get(), name.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        return std::unexpected(os_error_text(errno));
      }
      fd = openat2_beneath(current.get(), name.c_str(), O_PATH | O_DIRECTORY, 0);
    }
    if (fd < 0) return refusal(errno);
    current = Fd(fd);
  }
  return {};
}

}  // namespace ostrel::local_assistant
