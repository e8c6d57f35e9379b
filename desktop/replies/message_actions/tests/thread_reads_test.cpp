// The blocking thread read on fixture stores, and the draft lines drafting
// takes from it.
#include <gtest/gtest.h>

#include "desktop/replies/message_actions/thread_reads.h"
#include "testing/fixture_database.h"
#include "testing/messages_fixtures.h"

namespace ostrel::message_actions {
namespace {

using namespace ostrel::testing;
using Message = MessagesFixture::Message;

std::vector<std::pair<Json, Json>> texts_and_times(const Json& record) {
  std::vector<std::pair<Json, Json>> out;
  for (const auto& m : record["messages"]) out.emplace_back(m["text"], m["at"]);
  return out;
}

TEST(ThreadRead, ReadsOneDirectChatOldestFirst) {
  TempHome home;
  MessagesFixture f(home.path());
  auto peer = f.handle("+15550001");
  auto chat = f.direct_chat(peer);
  f.message(chat, {.text = "plain", .date = 700'000'000});
  f.message(chat, {.text = "", .body = attributed_body("rich"), .from_me = 1, .date = 700'000'001'000'000'000});
  f.message(chat, {.text = std::nullopt, .date = 700'000'002});  // neither: null text, still listed
  f.message(chat, {.text = "tapback", .date = 700'000'003, .associated_type = 2000});
  f.message(chat, {.text = "no flag", .from_me = std::nullopt, .date = 700'000'004});  // received
  f.message(chat, {.text = "no date", .date = std::nullopt});                          // no time, first
  f.message(f.group_chat({peer, f.handle("+15550002")}), {.text = "group"});
  auto record = thread(f.database(), "messages", "+15550001");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)["source"], "messages");
  EXPECT_EQ((*record)["coverage"], kThreadCoverage);
  auto rows = texts_and_times(*record);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (std::pair<Json, Json>{"no date", nullptr}));
  EXPECT_EQ(rows[1], (std::pair<Json, Json>{"plain", 978'307'200 + 700'000'000}));
  EXPECT_EQ(rows[2].first, nullptr);
  EXPECT_EQ(rows[3], (std::pair<Json, Json>{"no flag", 978'307'200 + 700'000'004}));
  EXPECT_EQ((*record)["messages"][3]["sent"], false);
  EXPECT_EQ(rows[4].first, "rich");  // ordered by the stored value, nanoseconds last
  EXPECT_DOUBLE_EQ(rows[4].second.get<double>(), 978'307'200.0 + 700'000'001);
  EXPECT_EQ((*record)["messages"][4]["sent"], true);

  auto lines = draft_lines(*record);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], (DraftLine{true, 978'307'200 + 700'000'001, "rich"}));
}

TEST(ThreadRead, WithoutTheRichTextColumnRowsStillRead) {
  TempHome home;
  MessagesFixture f(home.path());
  auto chat = f.direct_chat(f.handle("+15550001"));
  f.message(chat, {.text = "kept"});
  f.message(chat, {.text = "", .body = attributed_body("rich"), .date = 700'000'001});
  must(f.db().exec("ALTER TABLE message DROP COLUMN attributedBody"), "drop");
  auto record = thread(f.database(), "messages", "+15550001");
  ASSERT_TRUE(record) << record.error();
  auto rows = texts_and_times(*record);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].first, "kept");
  EXPECT_EQ(rows[1].first, nullptr);
}

TEST(ThreadRead, RefusesBadPeersSourcesAndSchemas) {
  TempHome home;
  MessagesFixture f(home.path(), MessagesFixture::Layout::Minimal);
  f.direct_chat(f.handle(std::string(320, 'a')));
  EXPECT_EQ(thread(f.database(), "messages", std::string(320, 'a')).error(),
            "This source database version does not support message text viewing");
  EXPECT_EQ(thread(f.database(), "messages", std::string(321, 'a')).error(), kChooseConversationText);
  EXPECT_EQ(thread(f.database(), "messages", "").error(), kChooseConversationText);
  EXPECT_EQ(thread(f.database(), "messages", "a\nb").error(), kChooseConversationText);
  EXPECT_EQ(thread(f.database(), "telegram", "a").error(), kUnsupportedSourceText);
  EXPECT_EQ(database(std::optional<fs::path>("/h"), "whatsapp").value(),
            "/h/Library/Group Containers/group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite");
  EXPECT_EQ(database(std::optional<fs::path>("/h"), "signal").error(), kUnsupportedSourceText);
  EXPECT_EQ(database(std::nullopt, "messages").error(), "Home directory unavailable");
}

TEST(ThreadRead, WhatsAppReadsTextMessagesOfOneSession) {
  TempHome home;
  WhatsAppFixture f(home.path());
  auto chat = f.chat({.jid = "447700900123@s.whatsapp.net"});
  f.message(chat, {.text = "hi", .date = 700'000'000.5});
  f.message(chat, {.text = "photo", .type = 1});
  f.message(chat, {.text = "no date", .date = std::nullopt});
  auto record = thread(f.root() / "ChatStorage.sqlite", "whatsapp", "447700900123@s.whatsapp.net");
  ASSERT_TRUE(record) << record.error();
  auto rows = texts_and_times(*record);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::pair<Json, Json>{"no date", nullptr}));
  EXPECT_EQ(rows[1].first, "hi");
  EXPECT_DOUBLE_EQ(rows[1].second.get<double>(), 978'307'200.0 + 700'000'000.5);
}

TEST(DraftLines, KeepUsableRowsAndTruncateTimes) {
  Json record = {{"messages",
                  {{{"id", "1"}, {"text", " \n "}, {"sent", false}, {"at", 5}},
                   {{"id", "2"}, {"text", nullptr}, {"sent", false}, {"at", 6}},
                   {{"id", "3"}, {"text", "x"}, {"sent", "yes"}, {"at", nullptr}},
                   {{"id", "4"}, {"text", " y "}, {"sent", "yes"}, {"at", 7.9}},
                   {{"id", "5"}, {"text", "z"}, {"sent", true}, {"at", 1e300}}}}};
  auto lines = draft_lines(record);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (DraftLine{false, 7, " y "}));
  EXPECT_EQ(lines[1], (DraftLine{true, std::numeric_limits<std::int64_t>::max(), "z"}));
}

}  // namespace
}  // namespace ostrel::message_actions
