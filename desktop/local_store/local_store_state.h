// The store bridge's state: one first-come-first-served asynchronous lock
// around every store request, which also guards the held owner lock. The
// held owner lock outlives requests: it stays with the owner of the last
// request until a request for another owner or the sign-out releases it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <sys/file.h>
#include <unistd.h>

#include "desktop/app/async_lock.h"

namespace ostrel::local_store {

// An open lock file holding an exclusive advisory lock for one owner.
class HeldOwnerLock {
 public:
  HeldOwnerLock(std::string owner, int fd) : owner_(std::move(owner)), fd_(fd) {}
  HeldOwnerLock(HeldOwnerLock&& other) noexcept : owner_(std::move(other.owner_)), fd_(std::exchange(other.fd_, -1)) {}
  HeldOwnerLock& operator=(HeldOwnerLock&& other) noexcept {
    if (this != &other) {
      release();
      owner_ = std::move(other.owner_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  HeldOwnerLock(const HeldOwnerLock&) = delete;
  HeldOwnerLock& operator=(const HeldOwnerLock&) = delete;
  ~HeldOwnerLock() { release(); }

  const std::string& owner() const { return owner_; }

 private:
  void release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);  // closing would end the lock anyway; an error here changes nothing
    ::close(fd_);
    fd_ = -1;
  }

  std::string owner_;
  int fd_ = -1;
};

struct LocalStoreState {
  app::AsyncLock lock;
  std::optional<HeldOwnerLock> held;  // only touched while `lock` is held
};

}  // namespace ostrel::local_store
