#include "core/bounded_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ostrel::channel {
namespace {

using namespace std::chrono_literals;

TEST(BoundedChannel, RefusesBeyondCapacityAndKeepsOrder) {
  auto [tx, rx] = bounded<int>(2);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  EXPECT_FALSE(tx.try_send(3));
  EXPECT_EQ(std::get<int>(rx.try_receive()), 1);
  EXPECT_TRUE(tx.try_send(4));
  EXPECT_EQ(std::get<int>(rx.try_receive()), 2);
  EXPECT_EQ(std::get<int>(rx.try_receive()), 4);
  EXPECT_TRUE(std::holds_alternative<Empty>(rx.try_receive()));
}

TEST(BoundedChannel, ClosesOnlyWhenTheLastSenderIsGoneAndDrained) {
  auto [tx, rx] = bounded<int>(4);
  {
    Sender<int> copy = tx;
    EXPECT_TRUE(copy.try_send(7));
    Sender<int> gone = std::move(tx);
  }
  EXPECT_EQ(std::get<int>(rx.try_receive()), 7);
  EXPECT_TRUE(std::holds_alternative<Closed>(rx.try_receive()));
  EXPECT_TRUE(std::holds_alternative<Closed>(rx.receive_for(10ms)));
}

TEST(BoundedChannel, SendingAfterTheReceiverIsGoneFails) {
  auto [tx, rx] = bounded<int>(1);
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.try_send(1));
}

TEST(BoundedChannel, AWaitingReceiverWakesForAValueFromAnotherThread) {
  auto [tx, rx] = bounded<int>(1);
  std::thread sender([&tx] {
    std::this_thread::sleep_for(20ms);
    tx.try_send(9);
  });
  auto got = rx.receive_for(5s);
  sender.join();
  ASSERT_TRUE(std::holds_alternative<int>(got));
  EXPECT_EQ(std::get<int>(got), 9);
}

}  // namespace
}  // namespace ostrel::channel
