#include "desktop/app/runtime.h"

#include <spdlog/spdlog.h>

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
  tasks_.stop();
  blocking_.stop();
  tasks_.join();
  blocking_.join();
  tasks_.discard();
  blocking_.discard();
}

}  // namespace ostrel::app
