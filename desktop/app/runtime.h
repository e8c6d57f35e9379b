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
// Shutdown: whoever owns the runtime calls `stop` before anything static is
// torn down (OpenSSL's clean-up among it): it joins both pools, so no task
// and no blocking work is left running when the program or a test ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ostrel::app {

namespace asio = boost::asio;

class Runtime {
 public:
  static constexpr std::size_t kTaskThreads = 4;
  static constexpr std::size_t kBlockingThreads = 4;
  // How long `stop` waits for the threads of `detached_threads`.
  static constexpr std::chrono::milliseconds kDetachedGrace{2000};

  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  using Executor = asio::strand<asio::thread_pool::executor_type>;

  // A new strand on the task pool, for one task and what it makes.
  Executor executor() { return asio::make_strand(tasks_.get_executor()); }
  // The bare task pool, for a server that makes a strand per connection.
  asio::thread_pool::executor_type pool() { return tasks_.get_executor(); }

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
    auto run = [&work]() -> asio::awaitable<R> { co_return work(); };
    co_return co_await asio::co_spawn(blocking_.get_executor(), run, asio::use_awaitable);
  }

  // Waits up to `kDetachedGrace` for the detached threads, then stops both
  // pools and waits for their threads; tasks that have not finished, those
  // waiting for a lock among them, are dropped with everything they hold
  // before it returns. Nothing may be started
  // afterwards. Whoever owns the runtime stops it before letting go of the
  // application, so that no task thread ever ends the application.
  void stop();

 private:
  class Pool : public asio::thread_pool {
   public:
    using asio::thread_pool::thread_pool;
    // Destroys the handlers still queued, which releases what they hold.
    // The services themselves stay until the pool is destroyed.
    void discard() { shutdown(); }
  };

  Pool tasks_;
  Pool blocking_;
  bool waited_ = false;
};

}  // namespace ostrel::app
