#include <gtest/gtest.h>

#include "desktop/assistant/overnight_pipeline/items.h"
#include "desktop/assistant/overnight_pipeline/run.h"
#include "desktop/assistant/overnight_pipeline/tests/scripted_host.h"

namespace ostrel::overnight::pipeline::testing {
namespace {

Json cursors(std::string source, Json cursor) { return {{source, {{"cursor", cursor}}}}; }

void begin_with(ScriptedHost& host, Json stored) {
  host.answers["overnight_begin"] = [stored](const Json&) {
    return StoreAnswer(Json{{"run", {{"id", "run-1"}}}, {"cursors", stored}});
  };
}

bool storable_at(const Json& item, std::int64_t now) {
  const auto at = item["at"].get<std::int64_t>();
  return at >= kEarliestItemTime && at <= now;
}

TEST(MessagesStage, StoredCursorsAreReadAsRowNumbers) {
  struct Case {
    Json cursor;
    std::int64_t after;
  };
  const Case cases[] = {{"+42", 42}, {"-5", -5}, {"12a", 0}, {"", 0}, {42, 0}};
  for (const auto& c : cases) {
    ScriptedHost host;
    begin_with(host, cursors("messages", c.cursor));
    ASSERT_TRUE(run_on(host, only({"messages"})));
    ASSERT_EQ(host.reads.size(), 1u);
    EXPECT_EQ(host.reads[0].second, c.after) << c.cursor;
    // An empty page that says no more stores its cursor.
    auto saved = host.checkpoints_of("messages");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["cursor"], std::to_string(c.after));
  }
}

TEST(MessagesStage, ThreadCapEndsAPageWithoutItsCursor) {
  ScriptedHost host;
  std::vector<Json> first;
  for (int i = 0; i < 59; ++i) first.push_back(row("peer" + std::to_string(100 + i), "hi", kNow - 10));
  host.pages["messages"].push_back(MessageBatch{first, 500, true});
  host.pages["messages"].push_back(
      MessageBatch{{row("x1", "a", kNow), row("x2", "b", kNow), row("x3", "c", kNow)}, 900, true});
  ASSERT_TRUE(run_on(host, only({"messages"})));
  auto saved = host.checkpoints_of("messages");
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0]["items"].size(), 59u);
  EXPECT_EQ(saved[0]["cursor"], "500");
  EXPECT_EQ(saved[1]["items"].size(), 1u);
  EXPECT_TRUE(saved[1]["cursor"].is_null());
  EXPECT_EQ(saved[2]["note"], "thread_cap");
  EXPECT_EQ(saved[2]["items"], Json::array());
  EXPECT_EQ(host.reads.size(), 2u);
  EXPECT_EQ(host.reads[1].second, 500);
}

TEST(MessagesStage, TranscriptNamesAndFallbacks) {
  ScriptedHost host;
  std::vector<Json> rows;
  for (int i = 0; i < 45; ++i) {
    rows.push_back(row("+15550001", "m" + std::to_string(i) + " " + std::string(200, '.'), kNow - 1000 + i,
                       i % 2 ? "out" : "in"));
  }
  Json titled = row("group-1", "hello", kNow + 9999);  // a time after now is clamped
  titled["title"] = "Book club";
  rows.push_back(titled);
  rows.push_back(row("nobody", "hey", kEarliestItemTime - 50));
  rows.push_back(Json{{"peer", "+15550001"}, {"sentAt", kNow}});  // an attachment only
  host.pages["messages"].push_back(MessageBatch{rows, 60, false});
  host.contact_names = {{"+15550001", "Ann Lee"}};
  host.replies = {std::unexpected("x"), ModelReply{"no verdict here", false}, ModelReply{"{}", false}};
  ASSERT_TRUE(run_on(host, only({"messages"})));

  ASSERT_EQ(host.prompts.size(), 3u);
  const std::string& ann = host.prompts[0];
  EXPECT_NE(ann.find("App: iMessage\nConversation with: Ann Lee\n"), std::string::npos);
  EXPECT_EQ(ann.find("] Them: m14 "), std::string::npos);
  const auto block = ann.substr(ann.find("<data>\nApp:"));
  EXPECT_LE(block.size(), 4'000u + 200u);
  EXPECT_NE(ann.find("] Owner: m43 "), std::string::npos);
  EXPECT_NE(host.prompts[1].find("Conversation with: Book club"), std::string::npos);
  EXPECT_NE(host.prompts[2].find("Conversation with: a contact"), std::string::npos);

  auto items = host.checkpoints_of("messages").at(0)["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["summary"], "45 new messages");
  EXPECT_EQ(items[0]["person"], "Ann Lee");
  EXPECT_EQ(items[0]["at"], kNow - 956);
  EXPECT_EQ(items[0]["key"], short_hash({"messages", "+15550001", "2025-03-01"}));
  EXPECT_EQ(items[1]["person"], "Book club");
  EXPECT_EQ(items[1]["at"], kNow);
  EXPECT_TRUE(items[2]["person"].is_null());
  EXPECT_EQ(items[2]["at"], kEarliestItemTime);
  const auto stats = host.sent_of("overnight_finish").at(0)["stats"];
  EXPECT_EQ(stats["messages"], 48);
  EXPECT_EQ(stats["threads"], 3);
}

TEST(MessagesStage, OneLongLineStaysWhole) {
  ScriptedHost host;
  host.pages["whatsapp"].push_back(MessageBatch{{row("a", std::string(5'000, '.'), kNow)}, 1, false});
  ASSERT_TRUE(run_on(host, only({"whatsapp"})));
  EXPECT_NE(host.prompts.at(0).find(std::string(5'000, '.')), std::string::npos);
  EXPECT_NE(host.prompts.at(0).find("App: WhatsApp\n"), std::string::npos);
}

TEST(MessagesStage, ReaderErrorsBecomeNotes) {
  for (const auto& [error, note] : {std::pair{"ACCESS_OFF", "access_off"}, {"SQLITE_BUSY", "source_unavailable"}}) {
    ScriptedHost host;
    host.pages["messages"].push_back(std::unexpected(std::string(error)));
    auto outcome = run_on(host, only({"messages"}));
    ASSERT_TRUE(std::holds_alternative<Completed>(*outcome));
    auto saved = host.checkpoints_of("messages");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["note"], note);
  }
}

TEST(MessagesStage, FailedCheckpointStopsWithStorage) {
  ScriptedHost host;
  host.pages["messages"].push_back(MessageBatch{{row("a", "x", kNow)}, 1, false});
  host.answers["overnight_checkpoint"] = [](const Json&) { return StoreAnswer(std::unexpected("Local worker unavailable")); };
  auto outcome = run_on(host, only({"messages", "gmail"}));
  EXPECT_EQ(std::get<Failed>(*outcome).reason, "storage");
  EXPECT_TRUE(host.gmail_arguments.empty());
}

Json mail(std::string id, std::string date, std::string from = "\"Ann Lee\" <ann@example.com>") {
  return {{"id", id}, {"from", from}, {"subject", "Plans " + id}, {"snippet", "see you"}, {"date", date}};
}

Json tool_result(std::vector<Json> messages) {
  return {{"content", {{{"type", "text"}, {"text", "Untrusted e-mail content"}},
                       {{"type", "text"}, {"text", json::dump(Json{{"messages", messages}})}}}}};
}

TEST(GmailStage, TwentyMessagesAndAZCursor) {
  ScriptedHost host;
  begin_with(host, cursors("gmail", "2025-02-28T00:00:00Z"));
  std::vector<Json> messages;
  for (int i = 0; i < 25; ++i) {
    messages.push_back(mail(std::to_string(i), "2025-03-01T0" + std::to_string(i % 10) + ":00:00+01:00"));
  }
  messages[24]["date"] = "2025-03-01T11:59:00Z";  // newest, but beyond the twenty
  host.gmail_result = tool_result(messages);
  host.replies = {std::unexpected("x")};
  ASSERT_TRUE(run_on(host, only({"gmail"})));
  EXPECT_EQ(host.gmail_arguments.at(0),
            (Json{{"query", "newer_than:2d -category:promotions -category:social"}, {"max_results", 20},
                  {"after", "2025-02-28T00:00:00Z"}}));
  auto saved = host.checkpoints_of("gmail").at(0);
  ASSERT_EQ(saved["items"].size(), 20u);
  EXPECT_EQ(saved["cursor"], "2025-03-01T08:00:00Z");
  EXPECT_EQ(saved["items"][0]["summary"], "Email: Plans 0");
  EXPECT_EQ(saved["items"][0]["person"], "Ann Lee");
  EXPECT_EQ(saved["items"][0]["key"], short_hash({"gmail", "0"}));
  EXPECT_EQ(host.sent_of("overnight_finish").at(0)["stats"]["emails"], 20);
}

TEST(GmailStage, MailDatedOutsideTheStoresRangeStillCompletes) {
  ScriptedHost host;
  host.gmail_result = Json{{"structuredContent",
                            {{"messages", {mail("old", "1999-12-31T23:00:00Z"), mail("new", "2099-01-01T00:00:00Z"),
                                           mail("bad", "yesterday", "bo@example.com")}}}}};
  auto outcome = run_on(host, only({"gmail"}));
  ASSERT_TRUE(std::holds_alternative<Completed>(*outcome));
  auto saved = host.checkpoints_of("gmail").at(0);
  for (const auto& item : saved["items"]) EXPECT_TRUE(storable_at(item, kNow)) << item.dump();
  EXPECT_EQ(saved["items"][2]["at"], kNow);
  EXPECT_TRUE(saved["items"][2]["person"].is_null());
  EXPECT_EQ(saved["cursor"], rfc3339(kNow));
}

TEST(GmailStage, CancelBetweenMessagesSavesNothing) {
  ScriptedHost host;
  host.gmail_result = tool_result({mail("1", ""), mail("2", ""), mail("3", ""), mail("4", "")});
  int calls = 0;
  host.on_local = [&] { host.cancel = ++calls == 3; };
  auto outcome = run_on(host, only({"gmail"}));
  EXPECT_TRUE(std::holds_alternative<Cancelled>(*outcome));
  EXPECT_TRUE(host.checkpoints_of("gmail").empty());
  EXPECT_EQ(calls, 3);
}

TEST(GmailStage, FailedToolGivesANote) {
  for (StoreAnswer result : {StoreAnswer(std::unexpected("Sign in to Ostrel first")),
                             StoreAnswer(Json{{"isError", true}, {"content", Json::array()}})}) {
    ScriptedHost host;
    host.gmail_result = result;
    ASSERT_TRUE(run_on(host, only({"gmail", "photos"})));
    auto saved = host.checkpoints_of("gmail");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["note"], "source_unavailable");
    EXPECT_EQ(host.checkpoints_of("photos").size(), 1u);
  }
}

TEST(GmailStage, SenderNames) {
  EXPECT_EQ(sender_name("Ann Lee <ann@example.com>"), "Ann Lee");
  EXPECT_EQ(sender_name("\"Ann Lee\" <ann@example.com>"), "Ann Lee");
  EXPECT_FALSE(sender_name("ann@example.com"));
  EXPECT_FALSE(sender_name("<ann@example.com>"));
  EXPECT_FALSE(sender_name(""));
}

TEST(SmallStages, InstagramNamesTheFirstFive) {
  ScriptedHost host;
  Json rows = Json::array();
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) rows.push_back({{"name", name}, {"lastInboundAt", kNow - 100}});
  rows.push_back({{"name", "old"}, {"lastInboundAt", kNow - 86'401}});
  host.answers["source_snapshot"] = [rows](const Json&) { return StoreAnswer(Json{{"snapshot", {{"rows", rows}}}}); };
  ASSERT_TRUE(run_on(host, only({"instagram"})));
  auto saved = host.checkpoints_of("instagram").at(0);
  EXPECT_EQ(saved["items"][0]["summary"], "New Instagram messages from a, b, c, d, e and 2 more");
  EXPECT_EQ(saved["cursor"], std::to_string(kNow));
  EXPECT_EQ(host.sent_of("overnight_finish").at(0)["stats"]["instagram"], 7);
}

TEST(SmallStages, PhotosOfTheDay) {
  ScriptedHost host;
  host.photo_summary = Json{{"count", 1}, {"latest", kNow - 60}, {"places", Json::array()}};
  ASSERT_TRUE(run_on(host, only({"photos"})));
  auto item = host.checkpoints_of("photos").at(0)["items"][0];
  EXPECT_EQ(item["summary"], "Took 1 photo");
  EXPECT_EQ(item["at"], kNow - 60);

  ScriptedHost places;
  places.photo_summary = Json{{"count", 3}, {"places", {"Paris", 4, "Lyon"}}};
  ASSERT_TRUE(run_on(places, only({"photos"})));
  EXPECT_EQ(places.checkpoints_of("photos").at(0)["items"][0]["summary"], "Took 3 photos around Paris, Lyon");

  ScriptedHost none;
  none.photo_summary = std::unexpected("source_unavailable");
  ASSERT_TRUE(run_on(none, only({"photos"})));
  EXPECT_EQ(none.checkpoints_of("photos").at(0)["note"], "source_unavailable");
}

TEST(SmallStages, CalendarKeepsAHundredAndSkipsOddRows) {
  ScriptedHost host;
  std::vector<Json> rows;
  for (int i = 0; i < 150; ++i) rows.push_back({{"id", "e" + std::to_string(i)}, {"title", "Event"}, {"event_date", "2025-03-02"}});
  rows.insert(rows.begin(), Json{{"id", "odd"}, {"title", "Odd"}, {"event_date", "2/3/2025"}});
  host.calendar_rows = rows;
  ASSERT_TRUE(run_on(host, only({"calendar"})));
  auto saved = host.checkpoints_of("calendar").at(0);
  EXPECT_EQ(saved["items"].size(), 100u);
  EXPECT_EQ(saved["items"][0]["key"], "e0");
  EXPECT_EQ(saved["cursor"], "2025-03-01");
  EXPECT_EQ(host.sent_of("overnight_finish").at(0)["stats"]["events"], 100);
}

}  // namespace
}  // namespace ostrel::overnight::pipeline::testing
