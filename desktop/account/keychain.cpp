#include "desktop/account/keychain.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

namespace ostrel::keychain {

namespace {

// Serialises every keychain operation of the process.
class InteractionGate {
 public:
  enum class State { Idle, Background, Interactive };

  // Holds the gate out of idle; releasing it wakes every waiter.
  class Lease {
   public:
    explicit Lease(InteractionGate* gate) : gate_(gate) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (gate_ != nullptr) gate_->release();
    }

   private:
    InteractionGate* gate_;
  };

  std::expected<void, Status> enter_background() {
    try {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return state_ != State::Background; });
      if (state_ == State::Interactive) return std::unexpected(kInteractionNotAllowed);
      state_ = State::Background;
      return {};
    } catch (const std::system_error&) {
      return std::unexpected(kInteractionNotAllowed);
    }
  }

  std::expected<void, Status> enter_interactive() {
    try {
      std::lock_guard lock(mutex_);
      if (state_ != State::Idle) return std::unexpected(kInteractionNotAllowed);
      state_ = State::Interactive;
      return {};
    } catch (const std::system_error&) {
      return std::unexpected(kInteractionNotAllowed);
    }
  }

 private:
  void release() {
    {
      std::lock_guard lock(mutex_);
      state_ = State::Idle;
    }
    wake_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  State state_ = State::Idle;
};

InteractionGate& gate() {
  static InteractionGate instance;
  return instance;
}

}  // namespace

std::expected<SecretBytes, Status> read_password(SecretBackend& backend, std::string_view service,
                                                 std::string_view account) {
  if (auto entered = gate().enter_background(); !entered) return std::unexpected(entered.error());
  InteractionGate::Lease lease(&gate());
  return backend.read(service, account, Interaction::Never);
}

Status write_password(SecretBackend& backend, std::string_view service, std::string_view account, ByteView secret) {
  if (auto entered = gate().enter_background(); !entered) return entered.error();
  InteractionGate::Lease lease(&gate());
  return backend.write(service, account, secret);
}

Status delete_password(SecretBackend& backend, std::string_view service, std::string_view account) {
  if (auto entered = gate().enter_background(); !entered) return entered.error();
  InteractionGate::Lease lease(&gate());
  return backend.remove(service, account);
}

std::expected<SecretBytes, Status> unlock_password(SecretBackend& backend, std::string_view service,
                                                   std::string_view account) {
  if (auto entered = gate().enter_interactive(); !entered) return std::unexpected(entered.error());
  InteractionGate::Lease lease(&gate());
  return backend.read(service, account, Interaction::Allowed);
}

std::expected<std::optional<SecretBytes>, std::string> read_secret(SecretBackend& backend, std::string_view service,
                                                                   std::string_view account) {
  auto read = read_password(backend, service, account);
  if (read) return std::optional<SecretBytes>(std::move(*read));
  if (read.error() == kItemNotFound) return std::optional<SecretBytes>();
  return std::unexpected(std::string(kReadFailedText));
}

std::expected<void, std::string> write_secret(SecretBackend& backend, std::string_view service,
                                              std::string_view account, ByteView secret) {
  if (write_password(backend, service, account, secret) != kSuccess) {
    return std::unexpected(std::string(kWriteFailedText));
  }
  return {};
}

std::expected<void, std::string> delete_secret(SecretBackend& backend, std::string_view service,
                                               std::string_view account) {
  Status status = delete_password(backend, service, account);
  if (status != kSuccess && status != kItemNotFound) return std::unexpected(std::string(kDeleteFailedText));
  return {};
}

std::string namespace_name(std::string_view name) { return std::string(name); }

}  // namespace ostrel::keychain
