// The managed state the Photos view and the photo index share: the access
// record (for which owner and account generation the owner connected the
// photo library) behind a plain mutex, and the Photos operation lock that
// keeps a Photos operation and an index step that reads the library or
// saves results from running at once. Lock order: `lock` before `access`.
//
// A holder that fails while it holds the access mutex leaves it broken;
// from then on every step that needs the record finds it unusable, as a
// poisoned lock would be. Nothing of this is stored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "desktop/app/async_lock.h"

namespace ostrel::photos {

struct PhotosAccess {
  std::string owner;
  std::uint64_t generation = 0;

  bool current_for(const std::string& sub, std::uint64_t at) const { return owner == sub && generation == at; }
};

class AccessRecord {
 public:
  // The record with the mutex held, or nothing when the mutex is broken.
  // An exception that leaves `step` breaks the mutex and goes on to the
  // caller.
  template <typename F>
  auto with(F step) -> std::optional<decltype(step(std::declval<std::optional<PhotosAccess>&>()))> {
    std::lock_guard guard(mutex_);
    if (broken_) return std::nullopt;
    try {
      return step(record_);
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;
  std::optional<PhotosAccess> record_;
};

struct PhotosState {
  app::AsyncLock lock;
  std::shared_ptr<AccessRecord> access = std::make_shared<AccessRecord>();
};

}  // namespace ostrel::photos
