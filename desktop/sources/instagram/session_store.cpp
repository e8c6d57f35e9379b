#include "desktop/sources/instagram/session_store.h"

#include <array>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.h"
#include "core/json.h"
#include "desktop/account/keychain.h"

namespace ostrel::instagram::session {

namespace {

namespace fs = std::filesystem;

// Fixed for all time: changing it orphans every stored session.
constexpr char kSlotLabel[] = "ostrel.instagram-session.slot.v1";
constexpr std::size_t kEraseBlock = 65'536;

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

using Lock = std::lock_guard<std::mutex>;

}  // namespace

std::string slot(std::string_view account, const fs::path& root) {
  std::string input(kSlotLabel);
  input.push_back('\0');
  const std::uint64_t length = account.size();
  for (int shift = 56; shift >= 0; shift -= 8) input.push_back(static_cast<char>((length >> shift) & 0xff));
  input.append(account);
  input.append(root.native());
  return crypto::sha256_hex(input);
}

std::string Store::bind(std::string_view account, const fs::path& root) {
  std::string name = slot(account, root);
  Lock lock(lock_);
  roots_[root.native()] = name;
  return name;
}

std::optional<std::string> Store::bound(const fs::path& root) {
  Lock lock(lock_);
  auto it = roots_.find(root.native());
  if (it == roots_.end()) return std::nullopt;
  return it->second;
}

Loaded Store::read_cached(std::string_view slot_name) {
  std::string name(slot_name);
  return cache_.read(name, [this, &name]() -> std::expected<keychain::SessionCache::Value, std::string> {
    return keychain::read_secret(backend_, service_, name);
  });
}

std::expected<void, std::string> Store::save_cached(std::string_view slot_name, ByteView bytes) {
  std::string name(slot_name);
  return cache_.save(name, bytes, [this, &name, bytes] { return keychain::write_secret(backend_, service_, name, bytes); });
}

// Moves a waiting hand-over file into the slot; a failure text when the
// file has to stay for the next try.
std::optional<std::string> Store::take_hand_over(std::string_view slot_name, const fs::path& root) {
  const fs::path file = root / kHandOverName;
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kSessionLimit) {
    erase(file);
    return std::nullopt;
  }
  SecretBytes contents;
  {
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::string(kReadFailedText);
    contents.reserve(kSessionLimit + 1);
    bool failed = false;
    for (;;) {
      if (contents.size() > kSessionLimit) break;
      ssize_t got = ::read(fd, contents.data() + contents.size(), kSessionLimit + 1 - contents.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        failed = true;
        break;
      }
      if (got == 0) break;
      contents.set_size(contents.size() + static_cast<std::size_t>(got));
      if (contents.size() == kSessionLimit + 1) break;
    }
    struct stat opened {};
    if (!failed && ::fstat(fd, &opened) == 0) info = opened;
    ::close(fd);
    if (failed) return std::string(kReadFailedText);
  }
  if ((info.st_mode & 077) != 0 || contents.size() > kSessionLimit) {
    erase(file);
    return std::nullopt;
  }
  auto normalized = normalize(contents.view());
  contents.clear();
  if (!normalized) {
    erase(file);
    return std::nullopt;
  }
  std::string name(slot_name);
  if (auto written = keychain::write_secret(backend_, service_, name, normalized->view()); !written) {
    return written.error();
  }
  auto back = keychain::read_secret(backend_, service_, name);
  const bool same = back && *back && (*back)->size() == normalized->size() &&
                    std::memcmp((*back)->data(), normalized->data(), normalized->size()) == 0;
  if (!same) {
    (void)keychain::delete_secret(backend_, service_, name);
    cache_.forget(name);
    return std::string(kMoveFailedText);
  }
  (void)cache_.save(name, normalized->view(), nullptr);
  erase(file);
  return std::nullopt;
}

Loaded Store::load_slot(std::string_view slot_name, const fs::path& root) {
  Lock lock(lock_);
  if (auto failure = take_hand_over(slot_name, root)) return std::unexpected(std::move(*failure));
  return read_cached(slot_name);
}

bool Store::present(std::string_view account, const fs::path& root) {
  std::string name = bind(account, root);
  auto loaded = load_slot(name, root);
  return loaded && loaded->has_value();
}

std::expected<void, std::string> Store::save(std::string_view account, const fs::path& root, ByteView bytes) {
  auto normalized = normalize(bytes);
  if (!normalized) return fail(kNotSessionText);
  std::string name = bind(account, root);
  Lock lock(lock_);
  return save_cached(name, normalized->view());
}

std::expected<void, std::string> Store::refresh_slot(std::string_view slot_name, const fs::path& root,
                                                     ByteView bytes) {
  auto normalized = normalize(bytes);
  if (!normalized) return fail(kInvalidRefreshText);
  Lock lock(lock_);
  auto binding = roots_.find(root.native());
  if (binding == roots_.end() || binding->second != slot_name) return fail(kSignedOutText);
  auto stored = read_cached(slot_name);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!stored->has_value()) return fail(kSignedOutText);
  const SecretBytes& current = **stored;
  if (current.size() == normalized->size() && std::memcmp(current.data(), normalized->data(), current.size()) == 0) {
    return {};
  }
  return save_cached(slot_name, normalized->view());
}

std::expected<void, std::string> Store::remove(std::string_view account, const fs::path& root) {
  std::string name = bind(account, root);
  erase(root / kHandOverName);
  Lock lock(lock_);
  return cache_.remove(name, [this, &name] { return keychain::delete_secret(backend_, service_, name); });
}

void erase(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (S_ISREG(info.st_mode)) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      static const std::array<char, kEraseBlock> zeros{};
      off_t left = info.st_size;
      bool ok = true;
      while (left > 0 && ok) {
        std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(kEraseBlock)));
        ssize_t wrote = ::write(fd, zeros.data(), chunk);
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        if (ok) left -= wrote;
      }
      (void)::fsync(fd);
      ::close(fd);
    }
  }
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace ostrel::instagram::session
