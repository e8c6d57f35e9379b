// The chat history: sessions ordered by their last write, messages oldest
// first, the cascade on delete and the one-transaction message store.
#include "desktop/assistant/local_db/chat_db.h"

#include <gtest/gtest.h>

#include "desktop/assistant/local_db/tests/store_fixture.h"

namespace ostrel::local_db {
namespace {

using json::Json;
using testing::StoreFolder;

std::vector<std::string> session_ids(const StoreFolder& s) {
  std::vector<std::string> ids;
  auto sessions = list_chat_sessions(s.db);
  EXPECT_TRUE(sessions);
  for (const auto& session : sessions.value_or(Json::array())) ids.push_back(session["id"]);
  return ids;
}

TEST(ChatSessions, AreCreatedOnceAndListedMostRecentlyWrittenFirst) {
  StoreFolder s;
  s.start();
  ASSERT_TRUE(create_chat_session(s.db, "s1", "Notes"));
  auto sessions = list_chat_sessions(s.db);
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ((*sessions)[0]["title"], "Notes");
  EXPECT_EQ((*sessions)[0]["created_at"], (*sessions)[0]["updated_at"]);
  EXPECT_EQ(create_chat_session(s.db, "s1", "Again").error(), "UNIQUE constraint failed: chat_sessions.id");
  EXPECT_EQ((*list_chat_sessions(s.db))[0]["title"], "Notes");

  ASSERT_TRUE(create_chat_session(s.db, "s2", ""));
  s.sql("UPDATE chat_sessions SET updated_at = '2020-01-01 00:00:00' WHERE id = 's1';"
        "UPDATE chat_sessions SET updated_at = '2020-01-01 00:00:01' WHERE id = 's2'");
  EXPECT_EQ(session_ids(s), (std::vector<std::string>{"s2", "s1"}));
  ASSERT_TRUE(save_chat_message(s.db, "s1", "user", "hello"));
  EXPECT_EQ(session_ids(s), (std::vector<std::string>{"s1", "s2"}));
  s.sql("UPDATE chat_sessions SET updated_at = '2020-01-01 00:00:00' WHERE id = 's1'");
  ASSERT_TRUE(update_chat_title(s.db, "s2", "Renamed"));
  EXPECT_EQ(session_ids(s), (std::vector<std::string>{"s2", "s1"}));
  EXPECT_TRUE(update_chat_title(s.db, "nobody", "x"));
  EXPECT_TRUE(delete_chat_session(s.db, "nobody"));
  EXPECT_EQ(session_ids(s).size(), 2u);
}

TEST(ChatMessages, ComeOldestFirstAndSameSecondInStoredOrder) {
  StoreFolder s;
  s.start();
  ASSERT_TRUE(create_chat_session(s.db, "s", "t"));
  for (const char* text : {"one", "two", "three"}) ASSERT_TRUE(save_chat_message(s.db, "s", "user", text));
  s.sql("UPDATE chat_messages SET timestamp = '2020-01-01 00:00:05' WHERE content = 'one';"
        "UPDATE chat_messages SET timestamp = '2020-01-01 00:00:01' WHERE content IN ('two', 'three')");
  auto messages = get_chat_messages(s.db, "s");
  ASSERT_TRUE(messages) << messages.error();
  std::vector<std::string> texts;
  for (const auto& m : *messages) texts.push_back(m["content"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"two", "three", "one"}));
  EXPECT_EQ((*messages)[0]["session_id"], "s");
  EXPECT_EQ((*messages)[0]["role"], "user");
  EXPECT_TRUE(get_chat_messages(s.db, "nobody")->empty());
}

TEST(ChatMessages, NeedAnExistingSessionAndLeaveNothingWhenRefused) {
  StoreFolder s;
  s.start();
  EXPECT_EQ(save_chat_message(s.db, "never", "user", "x").error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM chat_messages"), 0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM chat_sessions"), 0);
}

TEST(ChatMessages, GoWithTheirSessionAndTheirIdsAreNotReused) {
  StoreFolder s;
  s.start();
  ASSERT_TRUE(create_chat_session(s.db, "s", "t"));
  ASSERT_TRUE(save_chat_message(s.db, "s", "user", "a"));
  ASSERT_TRUE(save_chat_message(s.db, "s", "assistant", ""));
  ASSERT_TRUE(delete_chat_session(s.db, "s"));
  EXPECT_TRUE(get_chat_messages(s.db, "s")->empty());
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM chat_messages"), 0);
  ASSERT_TRUE(create_chat_session(s.db, "s", "t"));
  ASSERT_TRUE(save_chat_message(s.db, "s", "user", "b"));
  EXPECT_EQ((*get_chat_messages(s.db, "s"))[0]["id"], 3);
}

TEST(ChatStart, ASecondStartKeepsEverything) {
  StoreFolder s;
  s.start();
  ASSERT_TRUE(create_chat_session(s.db, "s", "t"));
  ASSERT_TRUE(init_chat_db(s.db));
  EXPECT_EQ(session_ids(s), std::vector<std::string>{"s"});
}

}  // namespace
}  // namespace ostrel::local_db
