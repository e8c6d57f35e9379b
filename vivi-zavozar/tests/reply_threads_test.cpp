// Conversations awaiting the owner's reply through the real worker: when a
// reply is owed, dismissals, the upload queue and its versions, the account
// service's states, drafts, the daily reminder, pruning and the migration of
// an older store.
#include <gtest/gtest.h>

#include "core/sqlite.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

constexpr std::int64_t kNow = 1'717'243'200;  // 2024-06-01T12:00:00Z

Json seen(const std::string& peer, Json inbound, Json extra = Json::object()) {
  Json o{{"peer", peer}, {"lastInboundAt", std::move(inbound)}};
  o.update(extra);
  return o;
}

Json observe(Json observations, std::int64_t now = kNow, const char* source = "imessage") {
  return {{"command", "observe_replies"}, {"source", source}, {"observations", std::move(observations)}, {"now", now}};
}

Json list(std::int64_t now = kNow) { return {{"command", "reply_list"}, {"now", now}}; }

std::string thread_of(StoreSession& s, const std::string& peer, const char* source = "imessage") {
  return s.result({{"command", "reply_thread_id"}, {"source", source}, {"peer", peer}})["threadId"].get<std::string>();
}

std::int64_t count(StoreSession& s, const char* sql) {
  auto db = open_store_directly(s.store());
  return **sqlite::query_int64(db, sql);
}

TEST(ReplyThreads, AReplyIsOwedFromOneHourToThirtyDaysAfterTheMessage) {
  struct Case {
    std::int64_t age;
    int opened;
  };
  for (auto [age, opened] : {Case{3'599, 0}, Case{3'600, 1}, Case{2'592'000, 1}, Case{2'592'001, 0}}) {
    StoreSession s;
    auto r = s.result(observe({seen("+15550001", kNow - age, {{"personId", "p1"}})}));
    EXPECT_EQ(r["opened"], opened) << age;
  }
  StoreSession s;
  // Answered at the same second, nothing is owed; a repeat opens nothing.
  EXPECT_EQ(s.result(observe({seen("a", kNow - 7200, {{"lastOutboundAt", kNow - 7200}})}))["opened"], 0);
  EXPECT_EQ(s.result(observe({seen("b", kNow - 7200)}))["opened"], 1);
  EXPECT_EQ(s.result(observe({seen("b", kNow - 7200)}))["opened"], 0);
  EXPECT_EQ(s.error(observe({seen("c", 0)})), "InvalidPage");
  EXPECT_EQ(s.error(observe({seen("c", kNow - 7200, {{"label", "   "}})})), "InvalidPage");
}

TEST(ReplyThreads, ListNamesTheContactAndAnswerSettlesTheThread) {
  StoreSession s;
  scan_contacts(s, {contact("p1", "Ana")});
  s.result(observe({seen("+15550001", kNow - 7200, {{"personId", "p1"}, {"label", " Ana "}}),
                    seen("+15550002", kNow - 9000)}));
  auto items = s.result(list())["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["name"], "Ana");
  EXPECT_EQ(items[0]["label"], "Ana");
  EXPECT_EQ(items[0]["cloud"], "waiting");
  EXPECT_EQ(items[1]["cloud"], "local");
  EXPECT_EQ(items[1]["name"], nullptr);
  // An answer later than now is stored as now; a local-only thread settles with nothing to upload.
  auto r = s.result(observe({seen("+15550002", kNow - 9000, {{"lastOutboundAt", kNow + 50}})}));
  EXPECT_EQ(r["resolved"], 1);
  EXPECT_EQ(count(s, "SELECT count(*) FROM reply_threads WHERE status='responded' AND op IS NULL AND responded_at=1717243200"), 1);
}

TEST(ReplyThreads, DismissingTwiceLeavesOneFingerprintAndTheSameMessageStaysDismissed) {
  StoreSession s;
  s.result(observe({seen("+15550001", kNow - 7200, {{"personId", "p1"}})}));
  auto id = thread_of(s, "+15550001");
  Json dismiss{{"command", "dismiss_reply"}, {"thread_id", id}, {"now", kNow}};
  EXPECT_EQ(s.result(dismiss)["dismissed"], true);
  EXPECT_EQ(s.result(dismiss)["dismissed"], false);
  EXPECT_EQ(count(s, "SELECT count(*) FROM reply_dismissals"), 1);
  EXPECT_EQ(s.result(observe({seen("+15550001", kNow - 7200, {{"personId", "p1"}})}))["opened"], 0);
  EXPECT_EQ(s.result(observe({seen("+15550001", kNow - 3600, {{"personId", "p1"}})}))["opened"], 1);
  std::string upper = id;
  upper[0] = 'A';
  EXPECT_EQ(s.error({{"command", "dismiss_reply"}, {"thread_id", upper}, {"now", kNow}}), "InvalidPage");
}

TEST(ReplyThreads, DueUploadsComeOldestFirstAndAStaleVersionChangesNothing) {
  StoreSession s;
  s.result(observe({seen("a", kNow - 7200, {{"personId", "pa"}})}, kNow));
  s.result(observe({seen("b", kNow - 7200, {{"personId", "pb"}}), seen("local", kNow - 7200)}, kNow + 10));
  auto rows = s.result({{"command", "due_replies"}, {"source", "imessage"}, {"now", kNow + 20}})["rows"];
  ASSERT_EQ(rows.size(), 2u);  // the thread without a person is not uploaded
  EXPECT_EQ(rows[0]["threadId"], thread_of(s, "a"));
  EXPECT_EQ(rows[0]["op"], "upsert");
  EXPECT_EQ(rows[0]["receivedAt"], "2024-06-01T10:00:00Z");
  const auto id = rows[0]["threadId"].get<std::string>();
  const auto version = rows[0]["version"].get<std::int64_t>();
  // A snooze after the upload was handed out makes its outcome stale.
  EXPECT_EQ(s.result({{"command", "snooze_reply"}, {"thread_id", id}, {"until", kNow + 3600}, {"now", kNow + 30}})["snoozed"], true);
  auto synced = [&](std::int64_t v) {
    return Json{{"command", "finish_reply"}, {"thread_id", id}, {"version", v}, {"outcome", "synced"}, {"now", kNow + 40}};
  };
  EXPECT_EQ(s.result(synced(version))["changed"], 0);
  EXPECT_EQ(s.result(synced(version + 1))["changed"], 1);
  EXPECT_EQ(s.error({{"command", "finish_reply"}, {"thread_id", id}, {"version", 1}, {"outcome", "failed"}, {"now", kNow}}),
            "InvalidPage");
  // The snooze itself is still to be sent.
  rows = s.result({{"command", "due_replies"}, {"source", "imessage"}, {"now", kNow + 50}})["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["op"], "snooze");
  EXPECT_EQ(rows[1]["snoozeUntil"], "2024-06-01T13:00:00Z");
}

TEST(ReplyThreads, AccountServiceStatesAreCounted) {
  StoreSession s;
  s.result(observe({seen("a", kNow - 7200, {{"personId", "pa"}}), seen("b", kNow - 7200, {{"personId", "pb"}}),
                    seen("c", kNow - 7200, {{"personId", "pc"}}), seen("d", kNow - 7200, {{"personId", "pd"}})}));
  auto st = [&](const char* peer, const char* status, std::int64_t received, Json until = nullptr) {
    return Json{{"sourceThreadId", thread_of(s, peer)}, {"status", status}, {"receivedAt", received}, {"snoozeUntil", until}};
  };
  Json states{st("a", "responded", kNow - 7200), st("b", "snoozed", kNow - 7200, kNow + 900),
              st("c", "dismissed", kNow - 9000),  // older than the thread's message: skipped
              st("d", "pending", kNow - 7200)};
  Json apply{{"command", "apply_reply_states"}, {"source", "imessage"}, {"states", states}, {"now", kNow}};
  EXPECT_EQ(s.result(apply), (Json{{"owner", kOwner}, {"closed", 1}, {"snoozed", 1}, {"woken", 0}}));
  Json again{{"command", "apply_reply_states"}, {"source", "imessage"},
             {"states", {st("b", "snoozed", kNow - 7200, kNow + 900), st("b", "pending", kNow - 7200)}}, {"now", kNow}};
  EXPECT_EQ(s.result(again), (Json{{"owner", kOwner}, {"closed", 0}, {"snoozed", 0}, {"woken", 1}}));
  EXPECT_EQ(count(s, "SELECT count(*) FROM reply_threads WHERE cloud_seen=1"), 3);
}

TEST(ReplyThreads, DraftsQueueOnlyWithDraftSyncOn) {
  StoreSession s;
  s.result(observe({seen("a", kNow - 7200, {{"personId", "pa"}})}));
  auto id = thread_of(s, "a");
  s.result({{"command", "finish_reply"}, {"thread_id", id}, {"version", 1}, {"outcome", "synced"}, {"now", kNow}});
  Json save{{"command", "save_reply_draft"}, {"source", "imessage"}, {"peer", "a"}, {"draft", "See you at 6"},
            {"summary", "   "}, {"now", kNow + 1}};
  auto off = s.result(save);
  EXPECT_EQ(off["saved"], true);
  EXPECT_EQ(off["queued"], false);
  EXPECT_EQ(count(s, "SELECT count(*) FROM reply_threads WHERE op IS NULL AND version=1 AND summary IS NULL AND draft_pending=0"), 1);
  // Switching sync on queues the waiting draft once.
  EXPECT_EQ(s.result({{"command", "reply_settings"}, {"draft_sync", true}, {"now", kNow + 2}})["draftSync"], true);
  s.result({{"command", "reply_settings"}, {"draft_sync", true}, {"now", kNow + 3}});
  EXPECT_EQ(count(s, "SELECT version FROM reply_threads"), 2);
  auto on = s.result(save);
  EXPECT_EQ(on["queued"], true);
  auto rows = s.result({{"command", "due_replies"}, {"source", "imessage"}, {"now", kNow + 5}})["rows"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["draft"], "See you at 6");
  EXPECT_EQ(rows[0]["draftSync"], true);
  for (const auto& bad : {std::string("   "), std::string("a\0b", 3), std::string(20'001, 'x')}) {
    Json b = save;
    b["draft"] = bad;
    EXPECT_EQ(s.error(b), "InvalidPage");
  }
  Json no_thread = save;
  no_thread["peer"] = "nobody";
  EXPECT_EQ(s.result(no_thread)["saved"], false);
}

TEST(ReplyThreads, TheDailyReminderComesFromNineAndAtMostEveryTwentyHours) {
  StoreSession s;
  s.result(observe({seen("a", kNow - 7200, {{"personId", "pa"}})}));
  s.result(observe({seen("a", kNow - 7200, {{"personId", "pa"}})}, kNow, "whatsapp"));
  s.result({{"command", "reply_settings"}, {"daily_nudge", true}, {"now", kNow}});
  auto nudge = [&](std::int64_t now, int hour) {
    return s.result({{"command", "reply_nudge"}, {"sources", {"imessage", "whatsapp"}}, {"now", now}, {"local_hour", hour}});
  };
  EXPECT_EQ(nudge(kNow, 8), (Json{{"owner", kOwner}, {"notify", false}, {"count", 1}}));  // one person in two sources
  EXPECT_EQ(nudge(kNow, 9)["notify"], true);
  EXPECT_EQ(nudge(kNow + 19 * 3600, 10)["notify"], false);
  EXPECT_EQ(nudge(kNow + 20 * 3600, 10)["notify"], true);
  EXPECT_EQ(s.error({{"command", "reply_nudge"}, {"sources", Json::array()}, {"now", kNow}, {"local_hour", 24}}), "InvalidPage");
}

TEST(ReplyThreads, SettledThreadsArePrunedAfterThirtyOneDaysUnlessAnUploadWaits) {
  StoreSession s;
  s.result(observe({seen("local", kNow - 7200), seen("cloud", kNow - 7200, {{"personId", "p"}})}));
  for (const char* peer : {"local", "cloud"}) {
    s.result({{"command", "dismiss_reply"}, {"thread_id", thread_of(s, peer)}, {"now", kNow}});
  }
  s.result(observe(Json::array(), kNow + 2'678'400));
  EXPECT_EQ(count(s, "SELECT count(*) FROM reply_threads"), 2);
  EXPECT_EQ(count(s, "SELECT count(*) FROM reply_dismissals"), 2);
  s.result(observe(Json::array(), kNow + 2'678'401));
  EXPECT_EQ(count(s, "SELECT count(*) FROM reply_threads WHERE op='resolve'"), 1);
  EXPECT_EQ(count(s, "SELECT count(*) FROM reply_threads"), 1);
  EXPECT_EQ(count(s, "SELECT count(*) FROM reply_dismissals"), 0);
}

TEST(ReplyThreads, HiddenPeersCloseTheirThreadsAndOpenNone) {
  StoreSession s;
  s.result(observe({seen("a", kNow - 7200, {{"personId", "pa"}, {"key", "phone:+15550001"}})}));
  auto r = s.result({{"command", "hide_reply_peer"}, {"key", "phone:+15550001"}, {"thread_ids", Json::array()}, {"now", kNow}});
  EXPECT_EQ(r["closed"], 1);
  EXPECT_EQ(s.result(observe({seen("a", kNow - 3600, {{"key", "phone:+15550001"}})}))["opened"], 0);
  EXPECT_EQ(s.error({{"command", "hide_reply_peer"}, {"key", "phone:+123456"}, {"thread_ids", Json::array()}, {"now", kNow}}),
            "InvalidPage");
  EXPECT_EQ(s.result({{"command", "unhide_reply_peer"}, {"key", "phone:+15550001"}})["unhidden"], true);
  EXPECT_EQ(s.result({{"command", "unhide_reply_peer"}, {"key", "phone:+15550001"}})["unhidden"], false);
}

TEST(ReplyThreads, AnOlderStoreIsMarkedSeenByTheAccountServiceOnce) {
  StoreSession s;
  s.result(list());
  {
    auto db = open_store_directly(s.store());
    ASSERT_TRUE(db.exec(
        "DROP TABLE schema_stamp;DROP TABLE reply_threads;DROP TABLE reply_settings;"
        "CREATE TABLE reply_threads(thread_id TEXT PRIMARY KEY,source TEXT NOT NULL,peer TEXT NOT NULL,"
        "person_id TEXT NOT NULL,received_at INTEGER NOT NULL,status TEXT NOT NULL,op TEXT,reason TEXT,responded_at INTEGER,"
        "version INTEGER NOT NULL DEFAULT 1,attempts INTEGER NOT NULL DEFAULT 0,retry_at INTEGER,blocked_through INTEGER,"
        "draft TEXT,summary TEXT,draft_at INTEGER,draft_pending INTEGER NOT NULL DEFAULT 0,created_at INTEGER NOT NULL,"
        "updated_at INTEGER NOT NULL);"
        "CREATE TABLE reply_settings(id INTEGER PRIMARY KEY CHECK(id=1),draft_sync INTEGER NOT NULL DEFAULT 0,"
        "auto_draft INTEGER NOT NULL DEFAULT 0);"
        "INSERT INTO reply_threads(thread_id,source,peer,person_id,received_at,status,op,created_at,updated_at) VALUES"
        "('t1','imessage','a','p1',1,'open',NULL,1,1),('t2','imessage','b','p2',1,'open','upsert',1,1),"
        "('t3','imessage','c','',1,'open',NULL,1,1),('t4','imessage','d','p4',1,'dismissed','resolve',1,1);"));
  }
  s.result(list());
  auto db = open_store_directly(s.store());
  EXPECT_EQ(**sqlite::query_text(db, "SELECT group_concat(thread_id) FROM (SELECT thread_id FROM reply_threads WHERE cloud_seen=1 ORDER BY 1)"),
            "t1,t4");
  ASSERT_TRUE(db.exec("UPDATE reply_threads SET cloud_seen=0"));
  s.result(list());
  EXPECT_EQ(**sqlite::query_int64(db, "SELECT count(*) FROM reply_threads WHERE cloud_seen=1"), 0);
  EXPECT_EQ(**sqlite::query_int64(db, "SELECT count(*) FROM pragma_table_info('reply_settings') WHERE name='nudged_at'"), 1);
}

}  // namespace
}  // namespace ostrel::worker::testing
