#include "desktop/app/runtime.h"

#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/detached_threads.h"

namespace ostrel::app {

namespace {

std::atomic<bool> any_left_running{false};

// The pools of stops that left threads running, kept reachable: their
// threads still use them until the process ends.
std::mutex left_lock;
std::vector<void*>& left_pools() {
  static auto* pools = new std::vector<void*>();
  return *pools;
}

}  // namespace

Runtime::Runtime()
    : tasks_(std::make_unique<Pool>(kTaskThreads)), blocking_(std::make_unique<Pool>(kBlockingThreads)) {}

bool Runtime::left_work_running() { return any_left_running.load(); }

Runtime::~Runtime() {
  if (stop()) return;
  // Destroying a pool would join its threads, which still run: the pools
  // stay, reachable, until the process ends.
  std::lock_guard guard(left_lock);
  left_pools().push_back(tasks_.release());
  left_pools().push_back(blocking_.release());
}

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

bool Runtime::stop() {
  end_soon();
  if (stopped_ != Stopped::No) return stopped_ == Stopped::Whole;
  // Threads started outside the pools (a helper's run, a send handed to
  // another program, a name lookup) get a moment to finish while the pools
  // still run the tasks they may hand their answers to.
  if (!std::exchange(waited_, true) && !detached_threads::wait(kDetachedGrace)) {
    spdlog::warn("{} background threads were still running at the end", detached_threads::running());
  }
  tasks_->stop();
  blocking_->stop();
  // The pools' own join has no time limit: a helper thread joins them and
  // says when it is done.
  auto joined = std::make_shared<std::promise<void>>();
  auto done = joined->get_future();
  std::thread joiner([tasks = tasks_.get(), blocking = blocking_.get(), joined] {
    tasks->join();
    blocking->join();
    joined->set_value();
  });
  if (done.wait_for(kJoinGrace) != std::future_status::ready) {
    spdlog::warn("the program ends with {} pieces of blocking work still running after {} ms; they are left to the "
                 "process's exit",
                 blocking_running_->load(), kJoinGrace.count());
    joiner.detach();
    any_left_running.store(true);
    stopped_ = Stopped::LeftRunning;
    return false;
  }
  joiner.join();
  tasks_->discard();
  blocking_->discard();
  stopped_ = Stopped::Whole;
  return true;
}

}  // namespace ostrel::app
