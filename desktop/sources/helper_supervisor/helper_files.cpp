#include "desktop/sources/helper_supervisor/helper_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::helper_supervisor {

namespace {

constexpr std::size_t kHashLength = 64;

// Reads a small file opened without following a link; nothing when it is
// not a private regular file of this user.
std::optional<std::string> read_private(const fs::path& path, bool& missing) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    missing = errno == ENOENT;
    return std::nullopt;
  }
  struct stat info {};
  std::optional<std::string> text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
      (info.st_mode & 077) == 0 && info.st_size <= static_cast<off_t>(kHashLength + 1)) {
    std::string buffer(kHashLength + 2, '\0');
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got >= 0) {
      buffer.resize(static_cast<std::size_t>(got));
      text = std::move(buffer);
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

bool trusted_helper(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & S_IXUSR) != 0 &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool prepare_account_dir(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_symlink(folder, ec)) fs::create_directories(folder, ec);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
  return ::chmod(folder.c_str(), 0700) == 0;
}

bool is_account_hash(std::string_view text) {
  if (text.size() != kHashLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Binding read_binding(const fs::path& folder) {
  bool missing = false;
  auto text = read_private(folder / kBindingFile, missing);
  if (!text) return missing ? Binding{} : Binding{Binding::State::Unusable, {}};
  std::string hash = *text;
  if (!hash.empty() && hash.back() == '\n') hash.pop_back();
  if (!is_account_hash(hash)) return Binding{Binding::State::Unusable, {}};
  return Binding{Binding::State::Bound, std::move(hash)};
}

bool binding_matches(const Binding& binding, std::string_view account_hash) {
  switch (binding.state) {
    case Binding::State::Unbound: return is_account_hash(account_hash);
    case Binding::State::Bound: return binding.account_hash == account_hash;
    case Binding::State::Unusable: return false;
  }
  return false;
}

bool write_binding(const fs::path& folder, std::string_view account_hash) {
  if (!is_account_hash(account_hash)) return false;
  int fd = ::open((folder / kBindingFile).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string text = std::string(account_hash) + "\n";
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  written = ::fchmod(fd, 0600) == 0 && written;
  ::close(fd);
  return written;
}

}  // namespace ostrel::helper_supervisor
