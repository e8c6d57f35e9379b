// The pure parts of the face reply queue: the conversation hash every part
// must compute alike, the quiet hours, the rotation through candidates and
// the pending list.
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/replies/face_queue/queue_core.h"
#include "desktop/replies/face_queue/tick.h"

namespace ostrel::face_queue {
namespace {

using reply_drafts::Message;

TEST(FaceQueue, ConversationHashIsTheDigestOfTheCompactRows) {
  EXPECT_EQ(conversation_hash({}), crypto::sha256_hex("[]"));
  EXPECT_EQ(conversation_hash({{"Hi", 100, false}, {"Hello", 160, true}}),
            crypto::sha256_hex(R"([[false,100,"Hi"],[true,160,"Hello"]])"));
  EXPECT_EQ(conversation_hash({{"a\"b\\c\nd\te\x1f/é😀", -5, false}}),
            crypto::sha256_hex("[[false,-5,\"a\\\"b\\\\c\\nd\\te\\u001f/é😀\"]]"));
  const std::vector<Message> base{{"Hi", 100, false}};
  for (const auto& other : {std::vector<Message>{{"Hi", 100, true}}, std::vector<Message>{{"Hi", 101, false}},
                            std::vector<Message>{{"Ho", 100, false}}}) {
    EXPECT_NE(conversation_hash(base), conversation_hash(other));
  }
}

TEST(FaceQueue, QuietHoursRunOverMidnight) {
  struct Case {
    std::int64_t start, end, minute;
    bool quiet;
  };
  const Case cases[] = {
      {1380, 480, 23 * 60 + 30, true}, {1380, 480, 7 * 60 + 59, true}, {1380, 480, 8 * 60, false},
      {1380, 480, 22 * 60 + 59, false}, {600, 600, 600, false},        {60, 120, 60, true},
      {60, 120, 120, false},
  };
  for (const auto& c : cases) EXPECT_EQ(in_quiet_hours(c.start, c.end, c.minute), c.quiet) << c.minute;
}

TEST(FaceQueue, RotationSpreadsTicksOverLongLists) {
  for (auto [count, starts] : {std::pair{std::size_t{3}, std::vector<std::size_t>{0, 2, 1, 0}},
                               std::pair{std::size_t{45}, std::vector<std::size_t>{0, 20, 40, 15}}}) {
    Rotation rotation;
    for (std::size_t start : starts) {
      auto order = visits(rotation, "owner-1", count);
      ASSERT_EQ(order.size(), std::min<std::size_t>(count, 20));
      EXPECT_EQ(order.front(), start) << count;
      EXPECT_EQ(order[1], (start + 1) % count);
    }
    visits(rotation, "owner-2", count);  // another owner starts over
    EXPECT_EQ(rotation.offset, 20 % count);
  }
}

TEST(FaceQueue, PendingListsOpenTurnsOnly) {
  const std::string h(64, 'a'), w(64, 'b');
  Json candidates{{"items",
                   {{{"face", "work"}, {"peer", "p1"}, {"threadId", "t1"}, {"revision", 1}, {"turnHash", nullptr}},
                    {{"face", "work"}, {"peer", "p2"}, {"threadId", "t2"}, {"revision", 1}, {"turnHash", h},
                     {"wrappedHash", h}},
                    {{"face", "friends"}, {"peer", "p3"}, {"threadId", "t3"}, {"revision", 2}, {"turnHash", h},
                     {"wrappedHash", w}, {"notification", "n"}},
                    {{"face", "public"}, {"peer", "p4"}, {"revision", 0}, {"turnHash", h}}}}};
  EXPECT_EQ(pending_entries(candidates),
            Json({{{"face", "friends"}, {"peer", "p3"}, {"threadId", "t3"}, {"revision", 2}},
                  {{"face", "public"}, {"peer", "p4"}, {"threadId", nullptr}, {"revision", 0}}}));
  EXPECT_EQ(pending_entries(Json{{"items", 5}}), Json::array());
}

}  // namespace
}  // namespace ostrel::face_queue
