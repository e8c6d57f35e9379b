#include <gtest/gtest.h>

#include <thread>

#include "desktop/sources/helper_supervisor/signals.h"

namespace {

using namespace ostrel::helper_supervisor;
using namespace std::chrono_literals;

TEST(OneShot, AnswersOnceOrClosesUnanswered) {
  auto [tx, rx] = one_shot<std::string>();
  std::thread later([tx = std::move(tx)]() mutable { tx.send("done"); });
  EXPECT_EQ(rx.receive_for(2s), "done");
  later.join();

  auto [dropped_tx, dropped_rx] = one_shot<int>();
  { auto gone = std::move(dropped_tx); }
  EXPECT_EQ(dropped_rx.receive_for(2s), std::nullopt);

  auto [silent_tx, silent_rx] = one_shot<int>();
  EXPECT_EQ(silent_rx.receive_for(5ms), std::nullopt);
}

TEST(Latest, KeepsTheNewestValueAndRisesOnlyWhenRaised) {
  Latest<std::uint64_t> mark(0);
  auto seen = mark.version();
  std::thread later([copy = mark]() mutable { copy.raise(std::uint64_t{5}); });
  EXPECT_NE(mark.wait_changed(seen, 2s), seen);
  later.join();
  mark.raise(std::uint64_t{3});
  EXPECT_EQ(mark.get(), 5u);
  mark.set(2);
  EXPECT_EQ(mark.get(), 2u);
}

}  // namespace
