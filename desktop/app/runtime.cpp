#include "desktop/app/runtime.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "core/detached_threads.h"

namespace ostrel::app {

Runtime::Runtime() : tasks_(kTaskThreads), blocking_(kBlockingThreads) {}

Runtime::~Runtime() { stop(); }

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(executor(), std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      spdlog::error("a background task ended with an error: {}", e.what());
    } catch (...) {
      spdlog::error("a background task ended with an unknown error");
    }
  });
}

void Runtime::stop() {
  // Threads started outside the pools (a helper's run, a send handed to
  // another program, a name lookup) get a moment to finish while the pools
  // still run the tasks they may hand their answers to.
  if (!std::exchange(waited_, true) && !detached_threads::wait(kDetachedGrace)) {
    spdlog::warn("{} background threads were still running at the end", detached_threads::running());
  }
  tasks_.stop();
  blocking_.stop();
  tasks_.join();
  blocking_.join();
  tasks_.discard();
  blocking_.discard();
}

}  // namespace ostrel::app
