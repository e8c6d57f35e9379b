#include "runtime-connections/limits.h"

#include <mutex>

namespace ostrel::runtimes {

namespace {

std::mutex lock;
Limits current;

}  // namespace

Limits limits() {
  std::lock_guard guard(lock);
  return current;
}

void set_limits(const Limits& limits) {
  std::lock_guard guard(lock);
  current = limits;
}

}  // namespace ostrel::runtimes
