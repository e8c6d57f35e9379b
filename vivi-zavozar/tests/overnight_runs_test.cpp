// Overnight runs through the real worker: begin, resume and stale runs,
// skips, checkpoints with their limits and log, the cursors, pruning, and
// the hand-over of the items of a run that ended without a digest.
#include <gtest/gtest.h>

#include "overnight_actions.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using namespace overnight;

constexpr std::int64_t kSixHours = 21'600;

Json items(const std::string& source, int count, const std::string& prefix = "k", const std::string& verdict = "keep") {
  Json out = Json::array();
  for (int i = 0; i < count; ++i) out.push_back(item(source, numbered(prefix, i), verdict));
  return out;
}

Json keys(const Json& answer) {
  Json out = Json::array();
  for (const auto& i : answer["items"]) out.push_back(i["key"]);
  return out;
}

TEST(OvernightBegin, AFreshStoreStartsTheRequestedRun) {
  auto begun = answer(begin("r1"));
  EXPECT_EQ(begun, (Json{{"cursors", Json::object()},
                         {"owner", kOwner},
                         {"resumed", false},
                         {"run", {{"id", "r1"}, {"trigger", "manual"}, {"state", "running"}, {"reason", nullptr},
                                  {"startedAt", kNow}, {"finishedAt", nullptr}, {"stats", nullptr},
                                  {"log", Json::array()}, {"staged", 0}}}}));
}

TEST(OvernightBegin, ResumesARunningRunUntilItIsSixHoursOld) {
  StoreSession session;
  auto replies = answers(session, {
      begin("first", kNow),
      checkpoint("first", "gmail", {item("gmail", "kept"), item("gmail", "junked", "junk")}),
      begin("second", kNow + 7200),
      begin("third", kNow + kSixHours),
  });
  EXPECT_EQ(replies[2]["resumed"], true);
  EXPECT_EQ(replies[2]["run"]["id"], "first");
  EXPECT_EQ(replies[2]["run"]["staged"], 2);
  EXPECT_EQ(replies[3]["run"]["id"], "first");
  {
    auto db = open_store_directly(session.store());
    EXPECT_EQ(count(db, "SELECT count(*) FROM overnight_runs"), 1);
  }

  // One second later the first run is stale: interrupted, and its kept item
  // goes on with the new run.
  auto fourth = session.result(begin("fourth", kNow + kSixHours + 1, "scheduled"));
  EXPECT_EQ(fourth["resumed"], false);
  EXPECT_EQ(fourth["run"]["id"], "fourth");
  EXPECT_EQ(fourth["run"]["trigger"], "scheduled");
  EXPECT_EQ(fourth["run"]["staged"], 1);
  EXPECT_EQ(keys(session.result(items_of("fourth"))), Json::array({"kept"}));
  auto status = session.result({{"command", "overnight_status"}});
  const auto& first = status["runs"][1];
  EXPECT_EQ(first["id"], "first");
  EXPECT_EQ(first["state"], "interrupted");
  EXPECT_EQ(first["reason"], "stale");
  EXPECT_EQ(first["finishedAt"], kNow + kSixHours + 1);
  EXPECT_EQ(first["staged"], 0);
}

TEST(OvernightBegin, RequestValuesAreChecked) {
  StoreSession session;
  struct Case {
    const char* name;
    Json action;
    const char* error;
  };
  const Case cases[] = {
      {"81-byte run id", begin(std::string(81, 'r')), "InvalidPage"},
      {"empty run id", begin(""), "InvalidPage"},
      {"run id with a zero byte", begin(std::string("r\0x", 3)), "InvalidPage"},
      {"trigger with a capital", begin("r", kNow, "Manual"), "InvalidPage"},
      {"time before 2000", begin("r", 946'684'799), "InvalidPage"},
      {"80-byte run id", begin(std::string(80, 'r')), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(session.error(c.action), c.error) << c.name;
}

TEST(OvernightBegin, AFinishedRunsIdCannotBeginAgain) {
  StoreSession session;
  session.run({begin("r1"), finish("r1", "completed", digest("2024-01-01"))});
  EXPECT_EQ(session.error(begin("r1", kNow + 10)), "Storage");
  auto db = open_store_directly(session.store());
  EXPECT_EQ(count(db, "SELECT count(*) FROM overnight_runs"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM overnight_runs WHERE state='completed'"), 1);
}

TEST(OvernightSkip, RecordsAFinishedRunOnceWithItsReason) {
  StoreSession session;
  struct Case {
    std::string reason;
    bool stored;
  };
  const Case cases[] = {{"on_battery", true}, {"no_local_model2", true}, {"On_battery", false}, {"on battery", false},
                        {"", false},          {"a-b", false},          {std::string(41, 'a'), false},
                        {std::string(40, 'a'), true}};
  for (const auto& c : cases) {
    auto reply = session.call(skip("s-" + c.reason, c.reason));
    EXPECT_EQ(reply.contains("result"), c.stored) << c.reason;
    if (!c.stored) {
      EXPECT_EQ(reply["error"], "InvalidPage") << c.reason;
    }
  }
  auto skipped = session.result(skip("s-on_battery", "other_reason", kNow + 5))["run"];
  EXPECT_EQ(skipped["state"], "skipped");
  EXPECT_EQ(skipped["reason"], "on_battery");
  EXPECT_EQ(skipped["startedAt"], kNow);
  EXPECT_EQ(skipped["finishedAt"], kNow);
  EXPECT_EQ(skipped["trigger"], "scheduled");

  session.result(begin("running"));
  EXPECT_EQ(session.result(skip("running", "busy"))["run"]["state"], "running");
}

TEST(OvernightCheckpoint, ItemsMustPassTheirRules) {
  StoreSession session;
  session.result(begin("r"));
  auto with = [](Json base, const char* key, Json value) {
    base[key] = std::move(value);
    return base;
  };
  const Json good = item("gmail", "m1");
  struct Case {
    const char* name;
    Json action;
    const char* error;
  };
  const Case cases[] = {
      {"201 items", checkpoint("r", "gmail", items("gmail", 201)), "InvalidPage"},
      {"unknown source", checkpoint("r", "telegram", Json::array()), "InvalidPage"},
      {"item of another source", checkpoint("r", "gmail", {item("messages", "m")}), "InvalidPage"},
      {"extra key", checkpoint("r", "gmail", {with(good, "extra", 1)}), "InvalidPage"},
      {"verdict outside the three", checkpoint("r", "gmail", {with(good, "verdict", "maybe")}), "InvalidPage"},
      {"kind outside the five", checkpoint("r", "gmail", {with(good, "kind", "call")}), "InvalidPage"},
      {"at with a fraction", checkpoint("r", "gmail", {with(good, "at", 1'700'000'000.5)}), "InvalidPage"},
      {"at before 2000", checkpoint("r", "gmail", {with(good, "at", 946'684'799)}), "InvalidPage"},
      {"summary with a line feed", checkpoint("r", "gmail", {with(good, "summary", "a\nb")}), "InvalidPage"},
      {"summary of 401 characters", checkpoint("r", "gmail", {with(good, "summary", std::string(401, 's'))}), "InvalidPage"},
      {"empty key", checkpoint("r", "gmail", {with(good, "key", "")}), "InvalidPage"},
      {"key of 101 bytes", checkpoint("r", "gmail", {with(good, "key", std::string(101, 'k'))}), "InvalidPage"},
      {"person of 121 characters", checkpoint("r", "gmail", {with(good, "person", std::string(121, 'p'))}), "InvalidPage"},
      {"unknown flag", checkpoint("r", "gmail", {with(good, "flags", {{"urgent", true}})}), "InvalidPage"},
      {"deadline of another shape", checkpoint("r", "gmail", {with(good, "flags", {{"deadline", "2024-1-05"}})}), "InvalidPage"},
      {"cursor of 201 bytes", checkpoint("r", "gmail", Json::array(), kNow, std::string(201, 'c')), "InvalidPage"},
      {"empty cursor", checkpoint("r", "gmail", Json::array(), kNow, ""), "InvalidPage"},
      {"cursor with a tab", checkpoint("r", "gmail", Json::array(), kNow, "a\tb"), "InvalidPage"},
      {"note with a capital", checkpoint("r", "gmail", Json::array(), kNow, nullptr, "Access_off"), "InvalidPage"},
      {"time before 2000", checkpoint("r", "gmail", Json::array(), 946'684'799), "InvalidPage"},
      {"unknown run", checkpoint("nobody", "gmail", {good}), "OperationConflict"},
      {"all optional members", checkpoint("r", "gmail", {with(with(good, "person", "Ana"), "flags",
                                                              {{"followUp", true}, {"replyOwed", false}, {"deadline", "2024-19-40"}})}), ""},
      {"null person and flags", checkpoint("r", "gmail", {with(with(good, "person", nullptr), "flags", nullptr)}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(session.error(c.action), c.error) << c.name;
  EXPECT_EQ(keys(session.result(items_of("r"))), Json::array({"m1"}));
}

TEST(OvernightCheckpoint, ARunHoldsAtMostTwoThousandItems) {
  StoreSession session;
  std::vector<Json> actions{begin("r")};
  for (int page = 0; page < 9; ++page) actions.push_back(checkpoint("r", "gmail", items("gmail", 200, numbered("p", page) + "-")));
  for (const auto& reply : session.run(actions)) ASSERT_TRUE(reply.contains("result")) << reply.dump();
  // 1,800 stored: 200 more fit, even when they all replace stored ones.
  EXPECT_EQ(session.result(checkpoint("r", "gmail", items("gmail", 200, "p0-"))), (Json{{"cursor", nullptr}, {"saved", 200}}));
  EXPECT_EQ(session.result(checkpoint("r", "messages", items("messages", 1, "extra"))), (Json{{"cursor", nullptr}, {"saved", 1}}));
  // 1,801 stored: the same 200 are refused and nothing is written.
  EXPECT_EQ(session.error(checkpoint("r", "gmail", items("gmail", 200, "p0-"), kNow, "c1", "noted")), "InvalidPage");
  EXPECT_EQ(session.result(begin("r"))["run"]["staged"], 1801);
  EXPECT_EQ(session.result(begin("r"))["cursors"], Json::object());
}

TEST(OvernightCheckpoint, SavesItemsCursorAndNoteTogether) {
  StoreSession session;
  session.result(begin("r"));
  EXPECT_EQ(session.result(checkpoint("r", "gmail", Json::array())), (Json{{"cursor", nullptr}, {"saved", 0}}));

  Json second = item("gmail", "same");
  second["summary"] = "second body";
  auto replies = answers(session, {
      checkpoint("r", "gmail", {item("gmail", "same")}, kNow, "c1"),
      checkpoint("r", "gmail", {second}, kNow + 1, "c2", "no_new_mail"),
      checkpoint("r", "messages", {item("messages", "same")}, kNow + 2),
      items_of("r"),
      begin("r2", kNow + 3),
  });
  EXPECT_EQ(replies[0], (Json{{"cursor", "c1"}, {"saved", 1}}));
  EXPECT_EQ(replies[3]["items"], Json::array({second, item("messages", "same")}));
  EXPECT_EQ(replies[4]["cursors"], (Json{{"gmail", {{"cursor", "c2"}, {"updatedAt", kNow + 1}}}}));
  EXPECT_EQ(replies[4]["run"]["log"], Json::array({{{"at", kNow + 1}, {"code", "no_new_mail"}, {"source", "gmail"}}}));

  // Reset drops every cursor; a checkpoint sets one again.
  EXPECT_EQ(session.result({{"command", "overnight_reset_cursors"}, {"ignored", 1}}), (Json{{"cursors", Json::object()}}));
  EXPECT_EQ(session.result(begin("r"))["cursors"], Json::object());
  session.result(checkpoint("r", "photos", Json::array(), kNow + 4, "1700000004"));
  EXPECT_EQ(session.result(begin("r"))["cursors"], (Json{{"photos", {{"cursor", "1700000004"}, {"updatedAt", kNow + 4}}}}));
}

TEST(OvernightCheckpoint, TheLogKeepsTheLastSixtyNotes) {
  StoreSession session;
  std::vector<Json> actions{begin("r")};
  for (int i = 0; i < 61; ++i) actions.push_back(checkpoint("r", "calendar", Json::array(), kNow + i, nullptr, numbered("n", i)));
  session.run(actions);
  auto log = session.result(begin("r"))["run"]["log"];
  ASSERT_EQ(log.size(), 60u);
  EXPECT_EQ(log.front()["code"], "n1");
  EXPECT_EQ(log.back()["code"], "n60");
}

TEST(OvernightCheckpoint, OnlyARunningRunTakesCheckpoints) {
  StoreSession session;
  session.run({begin("r"), finish("r", "completed", digest("2024-01-01"))});
  EXPECT_EQ(session.error(checkpoint("r", "gmail", {item("gmail", "a")})), "OperationConflict");
}

TEST(OvernightPruning, KeepsThirtyRunsAndFourteenDigests) {
  StoreSession session;
  session.result(begin("warm-up"));
  {
    auto db = open_store_directly(session.store());
    exec(db, "DELETE FROM overnight_runs");
    for (int i = 1; i <= 31; ++i) {
      exec(db, "INSERT INTO overnight_runs(id,trigger,state,started_at,finished_at) VALUES('old" + std::to_string(i) +
                   "','manual','completed'," + std::to_string(kNow - 1000 + i) + "," + std::to_string(kNow) + ")");
    }
    for (int day = 1; day <= 15; ++day) {
      char d[11];
      std::snprintf(d, sizeof d, "2024-01-%02d", day);
      exec(db, std::string("INSERT INTO overnight_digests(day,run,created_at,body,sync) VALUES('") + d +
                   "','old1',1,'{}','off')");
    }
  }
  session.result(begin("new"));
  auto db = open_store_directly(session.store());
  EXPECT_EQ(count(db, "SELECT count(*) FROM overnight_runs"), 30);
  EXPECT_EQ(count(db, "SELECT count(*) FROM overnight_runs WHERE id IN ('old1','old2')"), 0);
  EXPECT_EQ(count(db, "SELECT count(*) FROM overnight_runs WHERE id='new'"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM overnight_digests"), 14);
  EXPECT_EQ(count(db, "SELECT count(*) FROM overnight_digests WHERE day='2024-01-01'"), 0);
}

TEST(OvernightPruning, ARunningRunIsNeverPruned) {
  StoreSession session;
  std::vector<Json> actions{begin("running", kNow)};
  for (int i = 1; i <= 40; ++i) actions.push_back(skip(numbered("s", i), "busy", kNow + i));
  session.run(actions);
  auto db = open_store_directly(session.store());
  EXPECT_EQ(count(db, "SELECT count(*) FROM overnight_runs"), 31);
  EXPECT_EQ(count(db, "SELECT count(*) FROM overnight_runs WHERE id='running' OR id='s11'"), 2);
  EXPECT_EQ(count(db, "SELECT count(*) FROM overnight_runs WHERE id='s10'"), 0);
}

TEST(OvernightHandOver, ACancelledRunsKeptItemsGoOnWithTheNextRun) {
  StoreSession session;
  auto replies = answers(session, {
      begin("night1", kNow),
      checkpoint("night1", "messages",
                 {item("messages", "ana", "keep", kNow - 50), item("messages", "ad", "junk", kNow - 40),
                  item("messages", "bank", "sensitive", kNow - 30)},
                 kNow, "120"),
      checkpoint("night1", "gmail", {item("gmail", "invoice", "keep", kNow - 10)}, kNow + 1, "g-cursor"),
      finish("night1", "cancelled", nullptr, kNow + 2, false),
      skip("skipped", "on_battery", kNow + 100),
      begin("night2", kNow + 200),
      items_of("night2"),
      items_of("night1"),
  });
  // The cancelled run holds its items until a new run begins; a skip keeps them.
  EXPECT_EQ(replies[3]["run"]["state"], "cancelled");
  EXPECT_EQ(replies[3]["run"]["staged"], 3 + 1);
  EXPECT_EQ(replies[5]["resumed"], false);
  EXPECT_EQ(replies[5]["run"]["staged"], 2);
  EXPECT_EQ(replies[5]["cursors"], (Json{{"gmail", {{"cursor", "g-cursor"}, {"updatedAt", kNow + 1}}},
                                         {"messages", {{"cursor", "120"}, {"updatedAt", kNow}}}}));
  EXPECT_EQ(replies[6]["items"], Json::array({item("gmail", "invoice", "keep", kNow - 10),
                                              item("messages", "ana", "keep", kNow - 50)}));
  EXPECT_EQ(replies[7]["items"], Json::array());

  // Finished completed, the items are in its digest and leave the store.
  session.result(finish("night2", "completed", digest("2024-01-02", Json::array(), replies[6]["items"]), kNow + 300));
  auto db = open_store_directly(session.store());
  EXPECT_EQ(count(db, "SELECT count(*) FROM overnight_items"), 0);
}

TEST(OvernightHandOver, TheNextRunTakesTheTwoHundredNewestKeptItems) {
  StoreSession session;
  std::vector<Json> actions{begin("night1", kNow)};
  // 250 kept messages at kNow-1..kNow-250, one junk mail, then a failure.
  for (int page = 0; page < 2; ++page) {
    Json batch = Json::array();
    for (int i = page * 125; i < (page + 1) * 125; ++i) batch.push_back(item("messages", numbered("m", i), "keep", kNow - 1 - i));
    actions.push_back(checkpoint("night1", "messages", batch));
  }
  actions.push_back(checkpoint("night1", "gmail", {item("gmail", "spam", "junk", kNow)}));
  actions.push_back(finish("night1", "failed", nullptr, kNow + 5, false));
  actions.push_back(begin("night2", kNow + 60));
  auto replies = session.run(actions);
  EXPECT_EQ(replies.back()["result"]["run"]["staged"], 200);
  auto db = open_store_directly(session.store());
  EXPECT_EQ(count(db, "SELECT count(*) FROM overnight_items WHERE run='night2'"), 200);
  EXPECT_EQ(count(db, "SELECT count(*) FROM overnight_items WHERE run<>'night2'"), 0);
  EXPECT_EQ(count(db, "SELECT min(json_extract(body,'$.at')) FROM overnight_items"), kNow - 200);
}

}  // namespace
}  // namespace ostrel::worker::testing
