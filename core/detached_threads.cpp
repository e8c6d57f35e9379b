#include "core/detached_threads.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace ostrel::detached_threads {

namespace {

struct Count {
  std::mutex lock;
  std::condition_variable done;
  std::size_t running = 0;
};

// Never destroyed: a thread may still finish while the program's statics
// are torn down.
Count& count() {
  static Count* shared = new Count;
  return *shared;
}

}  // namespace

void start(std::move_only_function<void()> work) {
  Count& c = count();
  {
    std::lock_guard guard(c.lock);
    ++c.running;
  }
  try {
    std::thread([work = std::move(work)]() mutable {
      try {
        work();
      } catch (...) {
      }
      // What `work` held goes before the count drops, so a waiter that sees
      // zero sees everything released.
      work = nullptr;
      Count& c = count();
      std::lock_guard guard(c.lock);
      --c.running;
      c.done.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard guard(c.lock);
    --c.running;
    c.done.notify_all();
    throw;
  }
}

std::size_t running() {
  Count& c = count();
  std::lock_guard guard(c.lock);
  return c.running;
}

bool wait(std::chrono::milliseconds limit) {
  Count& c = count();
  std::unique_lock guard(c.lock);
  return c.done.wait_for(guard, limit, [&] { return c.running == 0; });
}

}  // namespace ostrel::detached_threads
