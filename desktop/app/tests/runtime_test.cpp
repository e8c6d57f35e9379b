// The runtime's promises: a task and the halves of a race or join it awaits
// never run on two threads at once, and stopping the runtime ends every task
// and blocking job, dropping what they hold.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "desktop/app/async_lock.h"
#include "core/sanitizer_slowdown.h"
#include "desktop/app/runtime.h"

namespace ostrel::app {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

struct Overlap {
  std::atomic<int> inside{0};
  std::atomic<bool> seen{false};
};

// Holds its thread a while, as a half that parses or copies would, then
// waits on a timer made from its coroutine's executor.
asio::awaitable<void> busy_half(Overlap& overlap, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    if (overlap.inside.fetch_add(1) > 0) overlap.seen = true;
    std::this_thread::sleep_for(10ms);
    overlap.inside.fetch_sub(1);
    asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<void> race_and_join(Overlap& overlap) {
  co_await (busy_half(overlap, 3) && busy_half(overlap, 3));
  // One round each, so that neither half is cancelled in a wait.
  co_await (busy_half(overlap, 1) || busy_half(overlap, 1));
}

TEST(Runtime, TheHalvesOfAnAwaitedJoinOrRaceNeverRunAtOnce) {
  Runtime runtime;
  Overlap spawned, started;
  std::promise<void> done;
  auto task = [](Overlap& overlap, std::promise<void>& done) -> asio::awaitable<void> {
    co_await race_and_join(overlap);
    done.set_value();
  };
  runtime.spawn(task(spawned, done));
  auto on_executor = asio::co_spawn(runtime.executor(), race_and_join(started), asio::use_future);
  ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
  ASSERT_EQ(on_executor.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(spawned.seen.load()) << "a spawned task's halves ran at once";
  EXPECT_FALSE(started.seen.load()) << "the halves of a task on executor() ran at once";
}

TEST(Runtime, StopEndsTasksAndBlockingWorkAndDropsWhatTheyHold) {
  auto runtime = std::make_unique<Runtime>();
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  std::atomic<bool> blocking_started{false}, blocking_ended{false};
  auto waits = [](std::shared_ptr<int> held) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  };
  runtime->spawn(waits(std::move(held)));
  auto blocks = [](Runtime& r, std::atomic<bool>& started, std::atomic<bool>& ended) -> asio::awaitable<void> {
    auto work = [&] {
      started = true;
      std::this_thread::sleep_for(200ms);
      ended = true;
      return 0;
    };
    co_await r.blocking(work);
  };
  runtime->spawn(blocks(*runtime, blocking_started, blocking_ended));
  while (!blocking_started) std::this_thread::sleep_for(1ms);
  runtime->stop();
  EXPECT_TRUE(blocking_ended.load()) << "stop returned while blocking work still ran";
  EXPECT_TRUE(watch.expired()) << "a stopped task still holds what it took";
}

// The program's end is bounded: blocking work that asks `ending()` between
// its steps gives up at the next one, so the stop waits for it and comes
// back at once; work that never asks is waited for the runtime's join grace
// only, then left running, and the stop says so.
TEST(Runtime, StopTellsBlockingWorkToEndAndWaitsABoundedTime) {
  struct StopCase {
    const char* name;
    bool asks;  // the work asks whether the program ends
    bool whole;
    std::chrono::milliseconds within;
  };
  const StopCase cases[] = {
      {"work that asks between its steps", true, true, 2000ms * kSanitizerSlowdown},
      {"work that never asks", false, false, Runtime::kJoinGrace + 3000ms * kSanitizerSlowdown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto runtime = std::make_unique<Runtime>();
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto blocks = [](Runtime& r, bool asks, std::shared_ptr<std::atomic<bool>> release,
                     std::shared_ptr<std::atomic<bool>> started,
                     std::shared_ptr<std::atomic<bool>> ended) -> asio::awaitable<void> {
      auto work = [&r, asks, release, started, ended] {
        started->store(true);
        // Steps of 10 ms, for as long as an indexing of a large folder.
        for (int step = 0; step < 60'000 && !release->load(); ++step) {
          if (asks && r.ending()) break;
          std::this_thread::sleep_for(10ms);
        }
        ended->store(true);
        return 0;
      };
      co_await r.blocking(work);
    };
    runtime->spawn(blocks(*runtime, c.asks, release, started, ended));
    while (!started->load()) std::this_thread::sleep_for(1ms);
    auto stop_at = std::chrono::steady_clock::now();
    bool whole = runtime->stop();
    auto took = std::chrono::steady_clock::now() - stop_at;
    EXPECT_EQ(whole, c.whole);
    EXPECT_LT(took, c.within);
    EXPECT_EQ(ended->load(), c.whole);
    // The work left running ends on its own later; the runtime goes after it.
    release->store(true);
    while (!ended->load()) std::this_thread::sleep_for(1ms);
    runtime.reset();
  }
  EXPECT_TRUE(Runtime::left_work_running());
}

// A wait for a lock that loses a race ends without a permit: the holder's
// permit stays taken, and the lock counts the holder alone.
TEST(Runtime, AWaitForALockThatLosesARaceTakesNoPermit) {
  Runtime runtime;
  AsyncLock lock;
  ASSERT_TRUE(lock.try_lock());
  AsyncLock::Guard held(&lock);
  auto race = [](AsyncLock& lock) -> asio::awaitable<bool> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
    auto won = co_await (lock.lock() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    co_return won.index() == 0;
  };
  auto raced = asio::co_spawn(runtime.executor(), race(lock), asio::use_future);
  ASSERT_EQ(raced.wait_for(30s), std::future_status::ready) << "the race never ended";
  EXPECT_FALSE(raced.get()) << "the wait won against a held lock";
  EXPECT_EQ(lock.users(), 1u);
  EXPECT_FALSE(lock.try_lock()) << "the lost wait freed the holder's permit";
  held.release();
  EXPECT_TRUE(lock.try_lock());
  AsyncLock::Guard again(&lock);
}

}  // namespace
}  // namespace ostrel::app
