#include "core/detached_threads.h"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

namespace ostrel::detached_threads {
namespace {

using namespace std::chrono_literals;

TEST(DetachedThreads, TheWaitEndsOnceEveryThreadHasFinishedAndNotBefore) {
  ASSERT_TRUE(wait(30s)) << "threads of an earlier test are still running";
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto held = std::make_shared<int>(0);
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) {
    start([gate, held, &finished, i] {
      gate.wait();
      if (i == 1) throw std::runtime_error("dropped, not taking the program down");
      ++finished;
    });
  }
  EXPECT_EQ(running(), 3u);
  EXPECT_FALSE(wait(20ms)) << "the threads are still held";
  release.set_value();
  ASSERT_TRUE(wait(30s));
  EXPECT_EQ(running(), 0u);
  EXPECT_EQ(finished.load(), 2);
  // What the threads held was released before the count reached zero.
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace ostrel::detached_threads
