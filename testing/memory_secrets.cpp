#include "testing/memory_secrets.h"

namespace ostrel::testing {

using keychain::Status;

void MemorySecrets::pause_if_held() {
  std::unique_lock lock(lock_);
  if (!hold_) return;
  held_ = true;
  wake_.notify_all();
  wake_.wait(lock, [this] { return !hold_; });
  held_ = false;
}

std::expected<SecretBytes, Status> MemorySecrets::read(std::string_view service, std::string_view account,
                                                       keychain::Interaction interaction) {
  pause_if_held();
  std::lock_guard lock(lock_);
  ++reads_;
  if (interaction == keychain::Interaction::Allowed) ++interactive_reads_;
  if (read_failure) return std::unexpected(*read_failure);
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::unexpected(keychain::kItemNotFound);
  if (needs_approval && interaction == keychain::Interaction::Never) {
    return std::unexpected(keychain::kInteractionNotAllowed);
  }
  return SecretBytes(ByteView(reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size()));
}

Status MemorySecrets::write(std::string_view service, std::string_view account, ByteView secret) {
  pause_if_held();
  std::lock_guard lock(lock_);
  ++writes_;
  if (write_failure) return *write_failure;
  items_[{std::string(service), std::string(account)}] =
      std::string(reinterpret_cast<const char*>(secret.data()), secret.size());
  return keychain::kSuccess;
}

Status MemorySecrets::remove(std::string_view service, std::string_view account) {
  pause_if_held();
  std::lock_guard lock(lock_);
  if (remove_failure) return *remove_failure;
  return items_.erase({std::string(service), std::string(account)}) > 0 ? keychain::kSuccess
                                                                          : keychain::kItemNotFound;
}

void MemorySecrets::put(const std::string& service, const std::string& account, std::string_view secret) {
  std::lock_guard lock(lock_);
  items_[{service, account}] = std::string(secret);
}

std::optional<std::string> MemorySecrets::get(const std::string& service, const std::string& account) {
  std::lock_guard lock(lock_);
  auto it = items_.find({service, account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

int MemorySecrets::reads() const {
  std::lock_guard lock(lock_);
  return reads_;
}

int MemorySecrets::writes() const {
  std::lock_guard lock(lock_);
  return writes_;
}

int MemorySecrets::interactive_reads() const {
  std::lock_guard lock(lock_);
  return interactive_reads_;
}

void MemorySecrets::hold_next_call() {
  std::lock_guard lock(lock_);
  hold_ = true;
}

void MemorySecrets::wait_until_held() {
  std::unique_lock lock(lock_);
  wake_.wait(lock, [this] { return held_; });
}

void MemorySecrets::release() {
  {
    std::lock_guard lock(lock_);
    hold_ = false;
  }
  wake_.notify_all();
}

}  // namespace ostrel::testing
