#include "msg/chat/store.h"

#include <gtest/gtest.h>

#include "testing/msg_relay/memory_chat_store.h"

namespace ostrel::msg {
namespace {

OutgoingMessage with(std::vector<DeliveryState> states) {
  OutgoingMessage m{{}, *Handle::parse("b@x.org"), 1, {}};
  for (auto& s : states) m.copies.push_back(OutgoingCopy{{*Handle::parse("b@x.org"), 1}, false, {}, {}, s});
  return m;
}

TEST(OutgoingMessage, SummaryPrecedence) {
  struct Case { std::vector<DeliveryState> states; std::string want; };
  const Case cases[] = {
      {{Sent{}, Failed{"x"}}, "sent"},
      {{Queued{}, Failed{"x"}}, "queued"},
      {{Sent{}, Delivered{}, Unknown{}}, "delivered"},
      {{Sent{}, Unknown{}}, "unknown"},
      {{}, "queued"},
  };
  for (const auto& c : cases) EXPECT_EQ(delivery_name(with(c.states).summary()), c.want);
  auto failed = with({Failed{"A"}, Failed{"B"}}).summary();
  EXPECT_EQ(std::get<Failed>(failed).reason, "A");
}

TEST(LimitedPreview, OneLineByCharacters) {
  std::string text = "\n  \n   hello    world  \nmore";
  EXPECT_EQ(limited_preview(text, 80), "hello world\u2026");
  EXPECT_EQ(limited_preview(text, 5), "hello\u2026");
  EXPECT_EQ(limited_preview(text, 0), "\u2026");
  EXPECT_EQ(limited_preview("", 80), "");
  EXPECT_EQ(limited_preview(" \n\t\n", 3), "");
  EXPECT_EQ(limited_preview("a\x01" "b", 80), "a b");
  std::string wide;
  for (int i = 0; i < 80; ++i) wide += "\u00e9";
  EXPECT_EQ(limited_preview(wide, 80), wide);
}

TEST(HeldMessages, FiftyPerSenderAndNoRepeats) {
  testing::MemoryChatStore store;
  DeviceAddress from{*Handle::parse("a@x.org"), 1};
  for (std::uint8_t i = 0; i < 50; ++i) {
    Id16 id{};
    id[0] = i;
    EXPECT_TRUE(store.hold_message({from, id, "t", 50u - i}));
  }
  Id16 again{};
  EXPECT_FALSE(store.hold_message({from, again, "t", 1}));
  Id16 fifty_first{};
  fifty_first[0] = 200;
  EXPECT_FALSE(store.hold_message({from, fifty_first, "t", 1}));
  auto held = store.take_held_messages(from.handle);
  EXPECT_EQ(held.size(), 50u);
  EXPECT_LT(held.front().sent_at, held.back().sent_at);
  EXPECT_TRUE(store.take_held_messages(from.handle).empty());
}

}  // namespace
}  // namespace ostrel::msg
