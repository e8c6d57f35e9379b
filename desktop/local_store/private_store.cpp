#include "desktop/local_store/private_store.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.h"
#include "desktop/account/keychain.h"
#include "desktop/account/slots.h"

namespace ostrel::local_store {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kGroupOrOther = 077;

// Creates each missing folder of `path` with mode 0700; existing ones are
// left as they are.
bool create_folders(const fs::path& path) {
  fs::path built;
  for (const auto& part : path) {
    built /= part;
    if (::mkdir(built.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

std::expected<StorePath, std::string> private_path(const std::optional<fs::path>& data_dir, std::string_view owner) {
  std::string hash = crypto::sha256_hex(owner);
  if (!data_dir || data_dir->empty()) return std::unexpected(std::string(kUnavailableText));
  fs::path folder = *data_dir / kStoreFolder / hash;
  if (!create_folders(folder)) return std::unexpected(std::string(kCreateFailedText));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(std::string(kUnavailableText));
  if (!S_ISDIR(st.st_mode) || (st.st_mode & kGroupOrOther) != 0) {
    return std::unexpected(std::string(kPermissionText));
  }
  return StorePath{folder / kDatabaseFile, hash};
}

std::expected<StorePath, std::string> private_path(const app::AppHandle& app, std::string_view owner) {
  return private_path(app.options().data_dir, owner);
}

fs::path lock_path(const fs::path& database) {
  fs::path path = database;
  return path.replace_extension("lock");
}

std::expected<void, std::string> retain_owner_lock(std::optional<HeldOwnerLock>& held, std::string_view owner,
                                                   const fs::path& database) {
  if (held && held->owner() == owner) return {};
  release_owner_lock(held);

  int fd = ::open(lock_path(database).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return std::unexpected(std::string(kLockUnavailableText));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::unexpected(std::string(kLockUnavailableText));
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & kGroupOrOther) != 0) {
    ::close(fd);
    return std::unexpected(std::string(kLockNotPrivateText));
  }
  // A file lock: unlike record locks it also keeps out another open of this
  // process, such as a second instance's.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::unexpected(std::string(kInUseText));
  }
  held.emplace(std::string(owner), fd);
  return {};
}

void release_owner_lock(std::optional<HeldOwnerLock>& held) { held.reset(); }

std::expected<SecretBytes, std::string> key(keychain::SecretBackend& secrets, std::string_view identifier,
                                            std::string_view owner_hash, const fs::path& database) {
  std::string service = std::string(identifier) + "." + kKeyService;
  auto stored = keychain::read_password(secrets, service, owner_hash);
  if (stored) {
    if (stored->size() == kKeyBytes) return std::move(*stored);
    return std::unexpected(std::string(kKeychainLockedText));
  }
  if (stored.error() != keychain::kItemNotFound) return std::unexpected(std::string(kKeychainLockedText));

  // A new key is never made while a database may exist.
  struct stat st {};
  if (::lstat(database.c_str(), &st) == 0 || errno != ENOENT) return std::unexpected(std::string(kKeyMissingText));

  auto fresh = crypto::random_bytes(kKeyBytes);
  if (!fresh || fresh->size() != kKeyBytes) return std::unexpected(std::string(kKeyUnavailableText));
  if (keychain::write_password(secrets, service, owner_hash, fresh->view()) != keychain::kSuccess) {
    return std::unexpected(std::string(kKeyProtectFailedText));
  }
  auto back = keychain::read_password(secrets, service, owner_hash);
  if (!back || back->size() != kKeyBytes || !std::equal(back->data(), back->data() + kKeyBytes, fresh->data())) {
    return std::unexpected(std::string(kKeyVerifyFailedText));
  }
  return std::move(*fresh);
}

std::expected<SecretBytes, std::string> key(const app::AppHandle& app, std::string_view owner_hash,
                                            const fs::path& database) {
  return key(ostrel_account::secrets(app), ostrel_account::application_identifier(app), owner_hash, database);
}

boost::asio::awaitable<void> lock_after_sign_out(app::AppHandle app) {
  auto& state = app.state<LocalStoreState>();
  auto held = co_await state.lock.lock();
  release_owner_lock(state.held);
}

}  // namespace ostrel::local_store
