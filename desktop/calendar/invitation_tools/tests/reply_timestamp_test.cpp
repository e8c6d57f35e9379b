// The newest incoming reply of one peer, read from a Messages fixture.
#include "desktop/calendar/invitation_tools/reply_timestamp.h"

#include <gtest/gtest.h>

#include "testing/imessage_fixture.h"
#include "testing/temp_folder.h"

namespace ostrel::invitation_tools {
namespace {

// The failure text of a result, "(ok)" for a success.
template <typename T>
std::string err(const std::expected<T, std::string>& result) {
  return result ? std::string("(ok)") : result.error();
}

using ostrel::testing::MessagesFixture;

constexpr std::int64_t kEpoch = 978307200;  // 2001-01-01 in Unix seconds
std::int64_t apple(std::int64_t unix_seconds) { return unix_seconds - kEpoch; }

TEST(ReplyTimestamp, FindsTheNewestIncomingMessageOfTheDirectIMessageChat) {
  ostrel::testing::TempFolder home{"home"};
  MessagesFixture messages(home.path());
  const std::int64_t ada = messages.handle("+15550001");
  const std::int64_t chat = messages.direct_chat(ada);
  const std::int64_t group = messages.group_chat({ada, messages.handle("+15550002")});
  const std::int64_t sms = messages.direct_chat(messages.handle("+15550001", "SMS"), "SMS");
  const std::int64_t since = 1'700'000'000, now = 1'700'010'000;

  auto at = [&](std::int64_t chat_id, std::int64_t unix_seconds, std::int64_t from_me = 0, std::int64_t reaction = 0,
                bool nanos = false) {
    MessagesFixture::Message m;
    m.text = "hi";
    m.from_me = from_me;
    m.date = nanos ? apple(unix_seconds) * 1'000'000'000 : apple(unix_seconds);
    m.associated_type = reaction;
    messages.message(chat_id, m);
  };
  auto newest = [&] { return reply_timestamp(messages.database(), "+15550001", since, now); };

  at(chat, since);  // exactly at the lower bound
  EXPECT_EQ(newest(), 0);
  at(chat, since + 10, 0, 0, true);
  EXPECT_EQ(newest(), since + 10) << "nanosecond dates read as seconds";
  at(chat, since + 20, 1);        // the owner's own message
  at(chat, since + 30, 0, 2000);  // a reaction
  at(group, since + 40);
  at(sms, since + 50);
  at(chat, now + 1);  // after the clock
  EXPECT_EQ(newest(), since + 10);
  at(chat, now);
  EXPECT_EQ(newest(), now);

  EXPECT_EQ(err(reply_timestamp(messages.database(), "", since, now)), kInvalidReplyWindowText);
  EXPECT_EQ(err(reply_timestamp(messages.database(), "a\nb", since, now)), kInvalidReplyWindowText);
  EXPECT_EQ(err(reply_timestamp(messages.database(), "+1", 0, now)), kInvalidReplyWindowText);
  EXPECT_EQ(err(reply_timestamp(messages.database(), "+1", now, since)), kInvalidReplyWindowText);
  EXPECT_EQ(err(reply_timestamp(home.path() / "missing.db", "+1", since, now)), kReplyCheckUnavailableText);
}

}  // namespace
}  // namespace ostrel::invitation_tools
