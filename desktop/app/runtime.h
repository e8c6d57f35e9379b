// The asynchronous runtime of the back end: a pool of threads that runs
// command bodies and background tasks as coroutines, and a separate pool for
// work that blocks (starting programs, file-system scans), so that blocking
// never holds a task thread.
//
// Which executor runs what: every coroutine (a command body, a background
// task, a task started on `executor()`) runs on a strand of its own on the
// task pool, and the sockets, timers and channels it makes from
// `this_coro::executor` share that strand. An awaited race or join
// (`a || b`, `a && b`, a parallel group) must run on one strand: its halves
// complete into one coroutine frame, and on the bare pool they would complete
// on two threads at once. Nothing is started on the bare pool, except by a
// server that puts each connection on a strand of its own (`pool()`). Work
// that blocks runs on the blocking pool through `blocking`, and its caller
// resumes on its own strand.
//
// Shutdown: the exit request marks the runtime as ending (`end_soon`), and
// blocking work that asks `ending()` between its steps gives up at the next
// one. Whoever owns the runtime then calls `stop` before anything static is
// torn down (OpenSSL's clean-up among it): it joins both pools, waiting a
// bounded time, so that the program ends within seconds whatever it was
// doing. Work that overran that wait is logged and left to the process's
// exit, with what it holds: the pools are then never destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/sanitizer_slowdown.h"

namespace ostrel::app {

namespace asio = boost::asio;

class Runtime {
 public:
  static constexpr std::size_t kTaskThreads = 4;
  static constexpr std::size_t kBlockingThreads = 4;
  // How long `stop` waits for the threads of `detached_threads`, and then
  // for the pools' threads to end: longer in the sanitizer trees, where
  // work that gives up at its next step takes as many times longer to reach
  // it, so that their programs end whole as the ordinary build's do.
  static constexpr std::chrono::milliseconds kDetachedGrace{2000 * kSanitizerSlowdown};
  static constexpr std::chrono::milliseconds kJoinGrace{5000 * kSanitizerSlowdown};

  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  using Executor = asio::strand<asio::thread_pool::executor_type>;

  // A new strand on the task pool, for one task and what it makes.
  Executor executor() { return asio::make_strand(tasks_->get_executor()); }
  // The bare task pool, for a server that makes a strand per connection.
  asio::thread_pool::executor_type pool() { return tasks_->get_executor(); }

  // Marks the program as ending; `stop` does too. Never unset.
  void end_soon() { ending_->store(true); }
  // True once the program is ending: blocking work asks between its steps
  // (files, chunks, pieces of a download, a child's waits) and gives up.
  bool ending() const { return ending_->load(); }
  // The same question for work that may outlive a look at the runtime.
  std::function<bool()> stop_test() const {
    return [ending = ending_] { return ending->load(); };
  }
  // True when some runtime of this process left threads running at its
  // stop: the process must then end without its static clean-up.
  static bool left_work_running();

  // Starts a detached task on a strand of its own. An exception that escapes it is logged and
  // dropped, so no task can take the program down.
  void spawn(asio::awaitable<void> task);

  // Runs `work` on the blocking pool and resumes the caller with its result.
  // An exception thrown by `work` reaches the caller.
  template <typename F>
  asio::awaitable<std::invoke_result_t<F>> blocking(F work) {
    using R = std::invoke_result_t<F>;
    // `work` stays in this frame, which waits for the spawned task: the task
    // refers to it. A closure owning `work` would be destroyed twice by
    // g++ 12 on its way into the spawned coroutine.
    auto run = [&work, running = blocking_running_]() -> asio::awaitable<R> {
      Counted counted(running);
      co_return work();
    };
    co_return co_await asio::co_spawn(blocking_->get_executor(), run, asio::use_awaitable);
  }

  // Marks the runtime as ending, waits up to `kDetachedGrace` for the
  // detached threads, then stops both pools and waits up to `kJoinGrace`
  // for their threads; tasks that have not finished, those waiting for a
  // lock among them, are dropped with everything they hold before it
  // returns. False when threads were still running after that wait: they
  // are logged and left running, and whatever they may reach must be left
  // in place too. Nothing may be started afterwards. Whoever owns the
  // runtime stops it before letting go of the application, so that no task
  // thread ever ends the application.
  bool stop();

 private:
  class Pool : public asio::thread_pool {
   public:
    using asio::thread_pool::thread_pool;
    // Destroys the handlers still queued, which releases what they hold.
    // The services themselves stay until the pool is destroyed.
    void discard() { shutdown(); }
  };

  // Counts a piece of blocking work while it runs.
  class Counted {
   public:
    explicit Counted(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) { count_->fetch_add(1); }
    ~Counted() { count_->fetch_sub(1); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

   private:
    std::shared_ptr<std::atomic<std::size_t>> count_;
  };

  enum class Stopped { No, Whole, LeftRunning };

  std::shared_ptr<std::atomic<bool>> ending_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::size_t>> blocking_running_ = std::make_shared<std::atomic<std::size_t>>(0);
  // Owned; let go of at the destruction after a stop that left threads
  // running, since destroying a pool joins its threads.
  std::unique_ptr<Pool> tasks_;
  std::unique_ptr<Pool> blocking_;
  bool waited_ = false;
  Stopped stopped_ = Stopped::No;
};

}  // namespace ostrel::app
