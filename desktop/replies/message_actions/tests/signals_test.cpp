// The conversation signals of automatic replies on a fixture Messages store.
#include <gtest/gtest.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/replies/message_actions/access_modes.h"
#include "desktop/replies/message_actions/conversation_signals.h"
#include "desktop/replies/message_actions/thread_reads.h"
#include "testing/fixture_database.h"
#include "testing/messages_fixtures.h"

namespace ostrel::message_actions {
namespace {

using namespace ostrel::testing;

constexpr std::int64_t kEpoch = 978'307'200;

struct Conversation {
  TempHome home;
  MessagesFixture f{home.path()};
  std::int64_t peer = f.handle("+15550001");
  std::int64_t chat = f.direct_chat(peer);
  Conversation() { run_statement(f.db(), "UPDATE chat SET account_id='acct' WHERE ROWID=?1", chat); }
};

TEST(ConversationSignals, ActivityAndTimesIgnoreTapbacks) {
  Conversation c;
  auto empty = direct_activity(c.f.database(), "+15550001");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(direct_times(c.f.database(), "+15550001"), (ConversationTimes{0, 0}));

  c.f.message(c.chat, {.text = "hi", .date = 100});
  c.f.message(c.chat, {.text = "yo", .from_me = 1, .date = 200'000'000'000'000});  // nanoseconds
  auto token = direct_activity(c.f.database(), "+15550001");
  ASSERT_TRUE(token);
  EXPECT_NE(*token, *empty);
  EXPECT_EQ(direct_times(c.f.database(), "+15550001"), (ConversationTimes{kEpoch + 100, kEpoch + 200'000}));

  c.f.message(c.chat, {.text = "Loved", .date = 300, .associated_type = 2000});
  EXPECT_EQ(direct_activity(c.f.database(), "+15550001"), token);
  EXPECT_EQ(direct_times(c.f.database(), "+15550001"), (ConversationTimes{kEpoch + 100, kEpoch + 200'000}));
  c.f.message(c.chat, {.text = "again", .date = 400});
  EXPECT_NE(direct_activity(c.f.database(), "+15550001"), token);
  EXPECT_FALSE(direct_activity(c.f.database(), "+15550002"));  // no single direct chat
}

// One kept connection answers like a fresh one: it sees later messages and
// follows the path to a different file put in its place.
TEST(ConversationSignals, TimesReaderSeesLaterWritesAndAReplacedFile) {
  Conversation c;
  c.f.message(c.chat, {.text = "hi", .date = 100});
  const auto path = c.f.database();
  TimesReader reader;
  EXPECT_EQ(reader.times(path, "+15550001"), (ConversationTimes{kEpoch + 100, 0}));
  c.f.message(c.chat, {.text = "mine", .from_me = 1, .date = 300});
  EXPECT_EQ(reader.times(path, "+15550001"), (ConversationTimes{kEpoch + 100, kEpoch + 300}));
  EXPECT_EQ(reader.times(path, "+15550001"), direct_times(path, "+15550001"));
  EXPECT_EQ(reader.times(path, "+15550002"), (ConversationTimes{0, 0}));
  EXPECT_FALSE(reader.times(path, ""));

  Conversation other;
  other.f.message(other.chat, {.text = "later", .date = 500});
  for (auto* f : {&c.f, &other.f}) ASSERT_TRUE(f->db().exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  EXPECT_EQ(reader.times(other.f.database(), "+15550001"), (ConversationTimes{kEpoch + 500, 0}));
  EXPECT_EQ(reader.times(path, "+15550001"), (ConversationTimes{kEpoch + 100, kEpoch + 300}));
  const auto swap = path.parent_path() / "swap.db";
  fs::copy_file(other.f.database(), swap);
  fs::rename(swap, path);
  EXPECT_EQ(reader.times(path, "+15550001"), (ConversationTimes{kEpoch + 500, 0}));
  fs::remove(path);
  EXPECT_FALSE(reader.times(path, "+15550001"));
}

// Many conversations' times in one read answer as one read each: several
// conversations, none asked, a peer without a conversation ({0, 0}), and a
// peer that is no address (left out).
TEST(ConversationSignals, TimesOfManyConversationsInOneRead) {
  Conversation c;
  auto second = c.f.direct_chat(c.f.handle("+15550003"));
  c.f.message(c.chat, {.text = "hi", .date = 100});
  c.f.message(c.chat, {.text = "mine", .from_me = 1, .date = 300});
  c.f.message(second, {.text = "hello", .date = 700});
  const auto path = c.f.database();
  struct Case {
    const char* name;
    std::vector<std::string> peers;
    PeerTimes expected;
  };
  const Case cases[] = {
      {"several", {"+15550001", "+15550003"},
       {{"+15550001", {kEpoch + 100, kEpoch + 300}}, {"+15550003", {kEpoch + 700, 0}}}},
      {"none", {}, {}},
      {"one missing", {"+15550003", "+15550009"}, {{"+15550003", {kEpoch + 700, 0}}, {"+15550009", {0, 0}}}},
      {"not an address, and twice", {"", "+15550001", "+15550001"}, {{"+15550001", {kEpoch + 100, kEpoch + 300}}}},
  };
  TimesReader reader;
  for (const auto& k : cases) {
    auto read = reader.times_of(path, k.peers);
    ASSERT_TRUE(read) << k.name << ": " << read.error();
    EXPECT_EQ(*read, k.expected) << k.name;
    for (const auto& [peer, times] : *read) EXPECT_EQ(times, direct_times(path, peer).value()) << k.name;
  }
  // A later message shows at the next batch; a file that is gone fails it.
  c.f.message(second, {.text = "again", .date = 900});
  EXPECT_EQ(reader.times_of(path, {"+15550003"}).value().at("+15550003"), (ConversationTimes{kEpoch + 900, 0}));
  fs::remove(path);
  EXPECT_FALSE(reader.times_of(path, {"+15550003"}));
}

// The guarded reads through the application, many times over: each hands
// its read to the blocking pool and must come back whole.
TEST(ConversationSignals, GuardedReadsAnswerThroughTheApplication) {
  Conversation c;
  c.f.message(c.chat, {.text = "hi", .date = 100});
  ostrel_account::testing::AccountApp t;
  t.core->options.home = c.home.path();
  t.app.state<source_access::SourceAccess>().set_mode("messages", "read_only");
  messaging_set_access(t.app, "messages", "read_only");
  const std::uint64_t generation = ostrel_account::account_generation(t.app);
  const std::string peer = "+15550001";
  for (int i = 0; i < 100; ++i) {
    auto times = t.run(latest_times(t.app, generation, peer));
    ASSERT_TRUE(times) << times.error();
    EXPECT_EQ(*times, (ConversationTimes{kEpoch + 100, 0}));
    auto token = t.run(activity_token(t.app, generation, peer));
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(*token, direct_activity(c.f.database(), peer).value());
    auto reply = t.run(latest_local_reply(t.app, generation, peer, kEpoch, kEpoch + 200));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, kEpoch + 100);
  }
  EXPECT_EQ(t.run(latest_times(t.app, generation + 1, peer)).error(), kAccessChangedText);
  // Through one kept connection, each read still checks the account first.
  auto reader = std::make_shared<TimesReader>();
  EXPECT_EQ(t.run(latest_times(t.app, generation, peer, reader)), (ConversationTimes{kEpoch + 100, 0}));
  EXPECT_EQ(t.run(latest_times(t.app, generation + 1, peer, reader)).error(), kAccessChangedText);
  // The batch is checked once before and once after its read.
  EXPECT_EQ(t.run(latest_times_of(t.app, generation, {peer}, reader)), (PeerTimes{{peer, {kEpoch + 100, 0}}}));
  EXPECT_EQ(t.run(latest_times_of(t.app, generation + 1, {peer}, reader)).error(), kAccessChangedText);
  messaging_set_access(t.app, "messages", "off");
  EXPECT_FALSE(t.run(latest_times(t.app, generation, peer, reader)));
  EXPECT_FALSE(t.run(latest_times_of(t.app, generation, {peer}, reader)));
}

TEST(ConversationSignals, ReplyWindowIsOpenAtStartClosedAtEnd) {
  Conversation c;
  c.f.message(c.chat, {.text = "at start", .date = 100});
  c.f.message(c.chat, {.text = "mine", .from_me = 1, .date = 150});
  const auto path = c.f.database();
  EXPECT_EQ(reply_timestamp(path, "+15550001", kEpoch + 100, kEpoch + 200).value(), 0.0);
  c.f.message(c.chat, {.text = "at end", .date = 200});
  EXPECT_EQ(reply_timestamp(path, "+15550001", kEpoch + 100, kEpoch + 200).value(), double(kEpoch + 200));
  EXPECT_EQ(reply_timestamp(path, "+15550001", kEpoch + 99, kEpoch + 100).value(), double(kEpoch + 100));
  EXPECT_EQ(reply_timestamp("/nonexistent/chat.db", "+15550001", 0, 5).error(), "Invalid reply window");
  EXPECT_EQ(reply_timestamp(path, "+15550001", 10, 9).error(), "Invalid reply window");
}

TEST(ConversationSignals, SentTextsSkipThePeerAndGroupsAndSamplesDedupe) {
  Conversation c;
  auto other = c.f.direct_chat(c.f.handle("+15550002"));
  auto third = c.f.direct_chat(c.f.handle("+15550003"));
  auto group = c.f.group_chat({c.peer, c.f.handle("+15550004")});
  c.f.message(c.chat, {.text = "to the peer", .from_me = 1, .date = 100});
  c.f.message(group, {.text = "to the group", .from_me = 1, .date = 101});
  c.f.message(other, {.text = "See you", .from_me = 1, .date = 102});
  c.f.message(third, {.text = "", .body = attributed_body("  rich one "), .from_me = 1, .date = 103});
  c.f.message(other, {.text = "see YOU", .from_me = 1, .date = 104});
  c.f.message(other, {.text = "theirs", .date = 105});
  c.f.message(other, {.text = std::string(130, 'x'), .from_me = 1, .date = 50});
  auto texts = sent_texts(c.f.database(), "+15550001", kEpoch + 60);
  ASSERT_TRUE(texts) << texts.error();
  EXPECT_EQ(*texts, (std::vector<std::string>{"see YOU", "rich one", "See you"}));
  auto all = sent_texts(c.f.database(), "+15550001", 0).value();
  EXPECT_EQ(all.back(), std::string(120, 'x'));
  auto samples = style_samples_of(*texts, [](std::string_view) { return true; }, 5);
  EXPECT_EQ(samples.value(), (std::vector<std::string>{"see YOU", "rich one"}));
  EXPECT_EQ(style_samples_of(*texts, [](std::string_view t) { return t != "see YOU"; }, 1).value(),
            (std::vector<std::string>{"rich one"}));
}

}  // namespace
}  // namespace ostrel::message_actions
