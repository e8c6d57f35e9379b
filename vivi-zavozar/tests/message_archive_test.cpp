// The message archive queue through the real worker: its tables on a new
// and an older store, consent and fencing, the merge of incoming rows, the
// queue limit, due batches, media downloads and the Instagram binding.
#include <gtest/gtest.h>

#include "sources/message_archive/archive_keys.h"
#include "store/statements.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

constexpr std::int64_t kNow = 1'700'000'000;

Json with(Json fields, const char* command) {
  fields["command"] = command;
  return fields;
}

Json settings(const char* operation, const char* source, std::int64_t now = kNow) {
  return with({{"source", source}, {"operation", operation}, {"now", now}}, "archive_settings");
}
Json consented(const char* source, std::int64_t generation) {
  return with({{"source", source}, {"generation", generation}, {"now", kNow}}, "archive_consented");
}
Json fenced(const char* source, std::int64_t generation) {
  return with({{"source", source}, {"generation", generation}, {"now", kNow}}, "archive_fenced");
}
Json status(const char* source) { return with({{"source", source}, {"operation", "get"}, {"now", kNow}}, "archive_settings"); }

// An incoming message of "alice", changed by `extra`.
Json msg(const std::string& native_id, Json extra = Json::object()) {
  Json row{{"peer", "alice"}, {"nativeId", native_id}, {"direction", "in"}, {"sentAt", kNow - 100}, {"text", "hi"}};
  for (auto& [key, value] : extra.items()) row[key] = value;
  return row;
}

Json enqueue(const char* source, Json messages, std::int64_t now = kNow) {
  return with({{"source", source}, {"cursor", "c1"}, {"messages", std::move(messages)}, {"partial", false}, {"now", now}},
              "archive_enqueue");
}
Json events(const char* source, const char* account, const char* run, std::int64_t seq, Json messages) {
  return with({{"source", source}, {"account", account}, {"run", run}, {"seq", seq}, {"messages", std::move(messages)},
               {"now", kNow}},
              "archive_enqueue_events");
}
Json due(const char* source, std::int64_t now = kNow) { return with({{"source", source}, {"now", now}}, "archive_due"); }

void enable(StoreSession& s, const char* source, std::int64_t generation = 1) {
  s.result(settings("enable", source));
  EXPECT_EQ(s.result(consented(source, generation))["adopted"], true);
}

Json counters(int queued, int existing, int updated, int stale, int suppressed, int orphaned, int forgotten) {
  return {{"queued", queued}, {"existing", existing},     {"updated", updated},    {"stale", stale},
          {"suppressed", suppressed}, {"orphaned", orphaned}, {"forgotten", forgotten}};
}

Json counters_of(Json result) {
  for (const char* key : {"owner", "accepted", "duplicate", "checkpoint"}) result.erase(key);
  return result;
}

std::int64_t count(sqlite::Database& db, const char* sql) {
  auto n = single_int(db, sql);
  EXPECT_TRUE(n.has_value()) << sql;
  return n.value_or(-1);
}

TEST(MessageArchive, NewStoreListsFourSourcesAndReopensUnchanged) {
  StoreSession s;
  for (int run = 0; run < 2; ++run) {
    auto rows = s.result(with({{"operation", "get"}, {"now", kNow}}, "archive_settings"))["sources"];
    ASSERT_EQ(rows.size(), 4u);
    const char* order[] = {"imessage", "whatsapp", "instagram", "telegram"};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(rows[i]["source"], order[i]);
      EXPECT_EQ(rows[i]["enabled"], false);
      EXPECT_EQ(rows[i]["pending"], 0);
      EXPECT_EQ(rows[i]["accountKey"].is_null(), i == 2);
      if (i != 2) {
        EXPECT_EQ(rows[i]["accountKey"].get<std::string>().size(), 64u);
      }
    }
  }
  auto db = open_store_directly(s.store());
  EXPECT_EQ(count(db, "SELECT count(*) FROM pragma_table_info('archive_settings')"), 14);
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('archive_settings','archive_queue',"
                      "'archive_downloads','archive_known','archive_thread_relinks','archive_helper_checkpoints',"
                      "'archive_queue_due','archive_queue_message','archive_queue_settled')"),
            9);
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE name GLOB '*_v1' OR sql NOT LIKE '%''telegram''%' "
                      "AND name IN ('archive_settings','archive_downloads')"),
            0);
  EXPECT_EQ(count(db, "SELECT count(*) FROM archive_settings"), 0);  // reading creates no row
}

// A store of the first layout: settings and downloads whose checks predate
// Telegram, and the three first-layout tables.
void write_first_layout(sqlite::Database& db, bool media_column = true) {
  std::string media = media_column ? ",media TEXT" : "";
  ASSERT_TRUE(db.exec(
      "DROP TABLE schema_stamp;DROP TABLE archive_settings;DROP TABLE archive_downloads;"
      "CREATE TABLE archive_settings(source TEXT PRIMARY KEY CHECK(source IN ('imessage','whatsapp','instagram')),"
      "enabled INTEGER NOT NULL DEFAULT 0,backfill_from INTEGER,cursor TEXT,purge_pending INTEGER NOT NULL DEFAULT 0,"
      "last_run_at INTEGER,last_success_at INTEGER,last_error TEXT,synced INTEGER NOT NULL DEFAULT 0,"
      "updated_at INTEGER NOT NULL);"
      "INSERT INTO archive_settings(source,enabled,cursor,synced,updated_at) VALUES('whatsapp',1,'w-cursor',7,5);"
      "CREATE TABLE archive_downloads(account_key TEXT NOT NULL,row_key TEXT NOT NULL,position INTEGER NOT NULL,"
      "source TEXT NOT NULL,kind TEXT NOT NULL CHECK(kind IN ('photo','video')),url TEXT NOT NULL,"
      "attempts INTEGER NOT NULL DEFAULT 0,retry_at INTEGER,created_at INTEGER NOT NULL,"
      "PRIMARY KEY(account_key,row_key,position));"
      "INSERT INTO archive_downloads VALUES('a','r',0,'whatsapp','photo','https://x/y',2,NULL,1);"
      "CREATE TABLE archive_messages(source TEXT,message_key TEXT,thread_key TEXT,person_id TEXT,title TEXT,"
      "direction TEXT,sent_at INTEGER,body TEXT" + media + ",state TEXT,attempts INTEGER,retry_at INTEGER,"
      "created_at INTEGER,updated_at INTEGER);"
      "CREATE TABLE archive_threads(source TEXT,thread_key TEXT);"
      "INSERT INTO archive_threads VALUES('whatsapp','t-old');"
      "CREATE TABLE archive_relinks(source TEXT,thread_key TEXT,person_id TEXT,updated_at INTEGER);"
      "INSERT INTO archive_relinks VALUES('imessage','t1','person-1',9);"));
  if (media_column) {
    ASSERT_TRUE(db.exec(
        "INSERT INTO archive_messages VALUES('imessage','m1','t1',NULL,NULL,'in',10,'synced body','[]','synced',0,NULL,3,4);"
        "INSERT INTO archive_messages VALUES('imessage','m2','t2',NULL,NULL,'out',11,'b',NULL,'failed',2,99,3,4);"
        "INSERT INTO archive_messages VALUES('imessage','m3','t2',NULL,NULL,'out',12,'b','{\"a\":1}','pending',0,NULL,3,4);"
        "INSERT INTO archive_messages VALUES('signal','m4','t4',NULL,NULL,'in',13,'b','[]','pending',0,NULL,3,4);"));
  }
}

TEST(MessageArchive, OlderStoreIsFoldedIntoTheCurrentLayout) {
  StoreSession s;
  s.result(status("imessage"));
  {
    auto db = open_store_directly(s.store());
    write_first_layout(db);
  }
  auto whatsapp = s.result(status("whatsapp"))["sources"][0];
  EXPECT_EQ(whatsapp["cursor"], "w-cursor");
  EXPECT_EQ(whatsapp["synced"], 7);
  EXPECT_EQ(whatsapp["generation"], nullptr);
  EXPECT_EQ(s.result(settings("enable", "telegram"))["sources"][0]["enabled"], true);

  auto db = open_store_directly(s.store());
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('archive_messages','archive_threads',"
                      "'archive_relinks')"),
            0);
  // Every imessage row is kept; a media text that is no JSON array folds as an empty list.
  EXPECT_EQ(count(db, "SELECT count(*) FROM archive_queue WHERE source='imessage' AND kind='upsert' AND "
                      "provenance='history' AND generation IS NULL AND media='[]' AND row_key=message_key"),
            3);
  EXPECT_EQ(count(db, "SELECT count(*) FROM archive_queue"), 3);
  EXPECT_EQ(count(db, "SELECT attempts*1000+retry_at FROM archive_queue WHERE row_key='m2' AND state='failed'"), 2099);
  EXPECT_EQ(count(db, "SELECT count(*) FROM archive_known"), 2);  // t1 (synced) and t-old
  EXPECT_EQ(count(db, "SELECT count(*) FROM archive_thread_relinks WHERE person_id='person-1'"), 1);
  EXPECT_EQ(count(db, "SELECT attempts FROM archive_downloads WHERE row_key='r'"), 2);
  EXPECT_TRUE(db.exec("INSERT INTO archive_downloads VALUES('a','r',1,'telegram','telegram','tg-media:1:2',0,NULL,1)"));
}

// A queue whose checks name lists of values is rebuilt once, its rows and
// indexes kept, and its checks still refuse what they refused.
TEST(MessageArchive, AQueueWithListChecksIsRebuiltWithItsRows) {
  StoreSession s;
  enable(s, "whatsapp");
  EXPECT_EQ(s.result(enqueue("whatsapp", {msg("m1"), msg("m2")}))["queued"], 2);
  {
    auto db = open_store_directly(s.store());
    ASSERT_TRUE(db.exec(
        "DROP TABLE schema_stamp;ALTER TABLE archive_queue RENAME TO q_old;"
        "CREATE TABLE archive_queue(account_key TEXT NOT NULL,row_key TEXT NOT NULL,source TEXT NOT NULL,"
        "message_key TEXT NOT NULL,thread_key TEXT NOT NULL,"
        "kind TEXT NOT NULL CHECK(kind IN ('upsert','delete','reaction')),revision INTEGER NOT NULL,"
        "provenance TEXT NOT NULL CHECK(provenance IN ('history','live')),actor_key TEXT,emoji TEXT,person_id TEXT,"
        "title TEXT,direction TEXT CHECK(direction IS NULL OR direction IN ('in','out')),sent_at INTEGER,body TEXT,"
        "media TEXT NOT NULL,generation INTEGER,observed_at INTEGER NOT NULL,"
        "state TEXT NOT NULL CHECK(state IN ('pending','failed','synced','dropped')),"
        "attempts INTEGER NOT NULL DEFAULT 0,retry_at INTEGER,created_at INTEGER NOT NULL,"
        "updated_at INTEGER NOT NULL,PRIMARY KEY(account_key,row_key));"
        "INSERT INTO archive_queue SELECT * FROM q_old;DROP TABLE q_old;"
        "CREATE INDEX archive_queue_due ON archive_queue(source,state,generation,retry_at);"
        "CREATE INDEX archive_queue_message ON archive_queue(account_key,message_key);"));
  }
  EXPECT_EQ(s.result(enqueue("whatsapp", {msg("m3")}))["queued"], 1);
  auto db = open_store_directly(s.store());
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE name='archive_queue' AND sql LIKE '%IN (''upsert''%'"), 0);
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('archive_queue_due','archive_queue_message',"
                      "'archive_queue_settled') AND tbl_name='archive_queue'"),
            3);
  EXPECT_EQ(count(db, "SELECT count(*) FROM archive_queue WHERE state='pending'"), 3);
  for (const char* bad : {"UPDATE archive_queue SET kind='edit'", "UPDATE archive_queue SET state='sent'"}) {
    EXPECT_FALSE(db.exec(bad)) << bad;
  }
}

TEST(MessageArchive, AFoldThatFailsLeavesTheStoreAsItWas) {
  StoreSession s;
  s.result(status("imessage"));
  {
    auto db = open_store_directly(s.store());
    write_first_layout(db, /*media_column=*/false);
    ASSERT_TRUE(db.exec("INSERT INTO archive_messages VALUES('imessage','m1','t1',NULL,NULL,'in',10,'b','synced',0,NULL,3,4)"));
  }
  auto run = run_worker({s.store().db()}, handshake() + request("1", status("imessage")));
  EXPECT_FALSE(run.output.contains("\"ready\":true")) << run.output;
  auto db = open_store_directly(s.store());
  EXPECT_EQ(count(db, "SELECT count(*) FROM archive_messages"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM archive_queue"), 0);
  EXPECT_EQ(count(db, "SELECT count(*) FROM pragma_table_info('archive_settings')"), 10);
}

TEST(MessageArchive, ConsentIsAdoptedOnceAndANewerGrantRevokes) {
  StoreSession s;
  EXPECT_EQ(s.result(consented("imessage", 3))["adopted"], false);  // not enabled
  auto enabled = s.result(settings("enable", "imessage"))["sources"][0];
  EXPECT_EQ(enabled["backfillFrom"], kNow - 7'776'000);
  EXPECT_EQ(s.result(fenced("imessage", 9))["revoked"], false);  // nothing adopted yet
  EXPECT_EQ(s.error(enqueue("imessage", {msg("m1")})), "OperationConflict");

  auto adopted = s.result(consented("imessage", 3));
  EXPECT_EQ(adopted["adopted"], true);
  EXPECT_EQ(adopted["source"]["generation"], 3);
  EXPECT_EQ(s.result(consented("imessage", 4))["adopted"], false);
  EXPECT_EQ(s.result(status("imessage"))["sources"][0]["generation"], 3);
  EXPECT_EQ(s.result(consented("instagram", 1))["adopted"], false);  // no bound account

  EXPECT_EQ(s.result(enqueue("imessage", {msg("m1"), msg("m2")}))["queued"], 2);
  EXPECT_EQ(s.result(fenced("imessage", 3)), (Json{{"owner", kOwner}, {"revoked", false}, {"dropped", 0}}));
  EXPECT_EQ(s.result(fenced("imessage", 4)), (Json{{"owner", kOwner}, {"revoked", true}, {"dropped", 2}}));
  auto row = s.result(status("imessage"))["sources"][0];
  EXPECT_EQ(row["enabled"], false);
  EXPECT_EQ(row["lastError"], "consent_revoked");
  EXPECT_EQ(row["pending"], 0);
  EXPECT_EQ(row["generation"], nullptr);

  for (const Json& bad : {consented("imessage", 0), fenced("signal", 1), settings("enable", "signal"),
                          settings("enable", "imessage", 946'684'799), settings("toggle", "imessage"),
                          with({{"source", "imessage"}, {"now", kNow}, {"error", "timeout"}}, "archive_record_run")}) {
    EXPECT_EQ(s.error(bad), "InvalidPage") << bad.dump();
  }
  auto ran = s.result(with({{"source", "imessage"}, {"now", kNow + 5}, {"error", "offline"}}, "archive_record_run"));
  EXPECT_EQ(ran["lastRunAt"], kNow + 5);
  EXPECT_EQ(ran["lastError"], "offline");
  auto off = s.result(settings("disable", "imessage"))["sources"][0];
  EXPECT_EQ(off["purgePending"], true);
  EXPECT_EQ(off["lastRunAt"], kNow + 5);
}

struct MergeCase {
  const char* name;
  std::vector<Json> earlier;  // batches merged first
  Json batch;
  Json expected;
};

TEST(MessageArchive, MergeCountsWhatBecameOfEachRow) {
  const Json del = Json{{"kind", "delete"}, {"direction", ""}, {"sentAt", 0}, {"text", nullptr}};
  auto reaction = [](const char* actor, int revision) {
    return Json{{"kind", "reaction"}, {"text", nullptr}, {"reaction", {{"actor", actor}, {"emoji", "👍"}}},
                {"revision", revision}};
  };
  const Json edit = Json{{"inherit", true}, {"revision", 2}, {"text", "edited"}};
  const Json forget = Json{{"kind", "forget"}, {"nativeId", ""}, {"text", nullptr}};
  const MergeCase cases[] = {
      {"new row", {}, {msg("m1")}, counters(1, 0, 0, 0, 0, 0, 0)},
      {"same row twice", {{msg("m1")}}, {msg("m1")}, counters(0, 1, 0, 0, 0, 0, 0)},
      {"lower revision", {{msg("m1", {{"revision", 5}})}}, {msg("m1", {{"revision", 3}})}, counters(0, 0, 0, 1, 0, 0, 0)},
      {"higher revision", {{msg("m1", {{"revision", 5}})}}, {msg("m1", {{"revision", 6}})}, counters(0, 0, 1, 0, 0, 0, 0)},
      {"delete beats a higher revision", {{msg("m1", {{"revision", 5}})}}, {msg("m1", del)}, counters(0, 0, 1, 0, 0, 0, 0)},
      {"second delete", {{msg("m1", del)}}, {msg("m1", del)}, counters(0, 1, 0, 0, 0, 0, 0)},
      {"upsert then delete in one batch", {}, {msg("m1"), msg("m1", del)}, counters(1, 0, 1, 0, 0, 0, 0)},
      {"after a delete", {{msg("m1", del)}}, {msg("m1", {{"revision", 9}}), msg("m1", edit), msg("m1", reaction("bob", 0))},
       counters(0, 0, 0, 0, 3, 0, 0)},
      {"two actors, then a newer reaction", {}, {msg("m1", reaction("bob", 0)), msg("m1", reaction("self", 0)),
                                                 msg("m1", reaction("bob", 1))},
       counters(2, 0, 1, 0, 0, 0, 0)},
      {"edit of nothing queued", {}, {msg("m1", edit)}, counters(0, 0, 0, 0, 0, 1, 0)},
      {"edit without text or media", {{msg("m1")}}, {msg("m1", {{"inherit", true}, {"revision", 2}, {"text", nullptr}})},
       counters(0, 0, 0, 0, 0, 1, 0)},
      {"edit", {{msg("m1")}}, {msg("m1", edit)}, counters(0, 0, 1, 0, 0, 0, 0)},
      {"forget keeps deletions", {{msg("m1"), msg("m2"), msg("m3", del), msg("m4", {{"peer", "bob"}})}},
       {msg("", forget)}, counters(0, 0, 0, 0, 0, 0, 2)},
  };
  for (const auto& c : cases) {
    StoreSession s;
    enable(s, "imessage");
    for (const auto& batch : c.earlier) s.result(enqueue("imessage", batch));
    EXPECT_EQ(counters_of(s.result(enqueue("imessage", c.batch))), c.expected) << c.name;
  }
}

TEST(MessageArchive, MergeKeepsMediaInSlotOrderAndEditsCarryIt) {
  StoreSession s;
  enable(s, "imessage");
  const std::string sha(64, 'a');
  Json media = Json::array({{{"position", 1}, {"mime", "image/png"}, {"bytes", 5}, {"sha256", sha}, {"locator", "/p"}}});
  Json unavailable = Json::array({{{"position", 2}, {"reason", "expired"}}, {{"position", 0}, {"reason", "too_large"}}});
  s.result(enqueue("imessage", {msg("m1", {{"media", media}, {"unavailable", unavailable}})}));
  s.result(enqueue("imessage", {msg("m1", {{"inherit", true}, {"revision", 1}, {"text", "edited"}})}));
  auto rows = s.result(due("imessage"))["rows"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["text"], "edited");
  EXPECT_EQ(rows[0]["direction"], "in");
  ASSERT_EQ(rows[0]["media"].size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[0]["media"][i]["position"], i);
  EXPECT_EQ(s.result(status("imessage"))["sources"][0]["unavailableMedia"], 2);
}

TEST(MessageArchive, TheQueueHoldsAtMostTwentyThousandUnsentRowsOfAllSources) {
  StoreSession s;
  enable(s, "imessage");
  enable(s, "whatsapp");
  {
    auto db = open_store_directly(s.store());
    ASSERT_TRUE(db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<19999) "
        "INSERT INTO archive_queue(account_key,row_key,source,message_key,thread_key,kind,revision,provenance,media,"
        "generation,observed_at,state,created_at,updated_at) SELECT 'k',printf('%064d',i),'whatsapp','m','t','upsert',0,"
        "'live','[]',1,1,CASE WHEN i%2 THEN 'pending' ELSE 'failed' END,1,1 FROM n"));
  }
  EXPECT_EQ(s.error(enqueue("imessage", {msg("m1"), msg("m2")})), "OperationConflict");
  Json live = {msg("m1", {{"account", "me"}}), msg("m2", {{"account", "me"}})};
  EXPECT_EQ(s.result(events("whatsapp", "me", "run-1", 1, live)),
            (Json{{"owner", kOwner}, {"accepted", false}, {"reason", "queue_full"}}));
  EXPECT_EQ(s.result(enqueue("imessage", {msg("m1")}))["queued"], 1);
  EXPECT_EQ(s.result(status("imessage"))["sources"][0]["cursor"], "c1");
}

// Settled rows leave at the next enqueue a week after their last change;
// unsent rows, deletions and rows settled within the week stay.
TEST(MessageArchive, SettledRowsLeaveAWeekAfterTheirLastChange) {
  constexpr std::int64_t kWeek = 7 * 86'400;
  const Json del = Json{{"kind", "delete"}, {"direction", ""}, {"sentAt", 0}, {"text", nullptr}};
  StoreSession s;
  enable(s, "whatsapp");
  EXPECT_EQ(s.result(enqueue("whatsapp", {msg("synced-old"), msg("dropped-old"), msg("synced-new"), msg("pending-old"),
                                          msg("failed-old"), msg("delete-old", del)}))["queued"],
            6);
  {
    auto db = open_store_directly(s.store());
    // The rows are told apart by their states and times, in the order queued.
    ASSERT_TRUE(db.exec(
        "UPDATE archive_queue SET state=CASE rowid%6 WHEN 1 THEN 'synced' WHEN 2 THEN 'dropped' WHEN 3 THEN 'synced' "
        "WHEN 4 THEN 'pending' WHEN 5 THEN 'failed' ELSE 'synced' END,updated_at=CASE rowid%6 WHEN 3 THEN " +
        std::to_string(kNow - kWeek + 60) + " ELSE " + std::to_string(kNow - kWeek - 1) + " END"));
  }
  EXPECT_EQ(s.result(enqueue("whatsapp", {msg("fresh")}))["queued"], 1);
  auto db = open_store_directly(s.store());
  EXPECT_EQ(**sqlite::query_text(db, "SELECT group_concat(state||':'||kind,',') FROM (SELECT state,kind FROM "
                                      "archive_queue ORDER BY rowid)"),
            "synced:upsert,pending:upsert,failed:upsert,synced:delete,pending:upsert");
}

TEST(MessageArchive, HelperBatchesAreCheckpointedByRunAndSequence) {
  StoreSession s;
  enable(s, "telegram");
  Json download = {{"position", 0}, {"kind", "telegram"}, {"url", "tg-media:12:34"}};
  Json rows = {msg("m1", {{"account", "me"}, {"downloads", {download}}, {"text", nullptr}})};
  auto first = s.result(events("telegram", "me", "run-1", 5, rows));
  EXPECT_EQ(first["checkpoint"], (Json{{"seq", 5}, {"events", 1}}));
  EXPECT_EQ(s.result(events("telegram", "me", "run-1", 5, rows))["duplicate"], true);
  EXPECT_EQ(s.result(events("telegram", "me", "run-2", 1, Json::array()))["checkpoint"], (Json{{"seq", 1}, {"events", 1}}));
  for (const Json& bad : {events("whatsapp", "me", "run-1", 1, rows), events("telegram", "other", "run-1", 9, rows),
                          events("telegram", "me", "run_1", 9, rows), events("telegram", "me", "run-1", 0, rows)}) {
    EXPECT_EQ(s.error(bad), "InvalidPage") << bad.dump();
  }
}

TEST(MessageArchive, DueBatchesAreOneAccountAndGenerationWithinTheirBounds) {
  StoreSession s;
  enable(s, "imessage");
  Json batch = Json::array();
  for (int i = 0; i < 150; ++i) {
    batch.push_back(msg(numbered("m", i), {{"sentAt", kNow - 1000 + i}, {"account", i < 140 ? "" : "second"}}));
  }
  s.result(enqueue("imessage", batch));
  auto first = s.result(due("imessage"));
  ASSERT_EQ(first["rows"].size(), 100u);
  EXPECT_EQ(first["generation"], 1);
  EXPECT_EQ(first["accountKey"], s.result(status("imessage"))["sources"][0]["accountKey"]);
  EXPECT_EQ(first["rows"][0]["sentAt"], kNow - 1000);
  Json keys = Json::array();
  for (const auto& row : first["rows"]) keys.push_back(row["rowKey"]);
  auto finish = [&](Json keys, const char* outcome, Json retry_at = nullptr) {
    return with({{"source", "imessage"}, {"account_key", first["accountKey"]}, {"generation", 1}, {"keys", keys},
                 {"outcome", outcome}, {"retry_at", retry_at}, {"now", kNow}},
                "archive_finish");
  };
  EXPECT_EQ(s.result(finish(keys, "synced"))["changed"], 100);
  EXPECT_EQ(s.result(finish(keys, "synced"))["changed"], 0);
  EXPECT_EQ(s.result(due("imessage"))["rows"].size(), 40u);  // the rest of the first account only
  EXPECT_EQ(s.error(finish(keys, "failed", kNow + 604'801)), "InvalidPage");

  // A row whose media alone passes the size bound goes out alone; one of an
  // older generation never does.
  {
    auto db = open_store_directly(s.store());
    ASSERT_TRUE(db.exec("UPDATE archive_queue SET media='[\"'||hex(zeroblob(130000))||'\"]' "
                        "WHERE sent_at=" + std::to_string(kNow - 1000 + 100)));
    ASSERT_TRUE(db.exec("UPDATE archive_queue SET generation=0 WHERE sent_at=" + std::to_string(kNow - 1000 + 101)));
  }
  auto big = s.result(due("imessage"));
  EXPECT_EQ(big["rows"].size(), 1u);
  keys = {big["rows"][0]["rowKey"]};
  EXPECT_EQ(s.result(finish(keys, "failed", kNow + 60))["changed"], 1);
  auto next = s.result(due("imessage"));
  EXPECT_EQ(next["rows"].size(), 38u);
  EXPECT_EQ(s.result(due("imessage", kNow + 60))["rows"].size(), 1u);  // the failed row is back first
  EXPECT_EQ(s.result(due("imessage", kNow + 60))["rows"][0]["attempts"], 1);
}

TEST(MessageArchive, DownloadsRetryWithGrowingDelaysThenGiveUp) {
  StoreSession s;
  enable(s, "whatsapp");
  Json download = {{"position", 0}, {"kind", "photo"}, {"url", "https://example.org/p.jpg"}};
  s.result(enqueue("whatsapp", {msg("m1", {{"downloads", {download}}})}));
  EXPECT_EQ(s.result(due("whatsapp"))["rows"].size(), 0u);  // waits for its download
  auto listed = [&](std::int64_t now) {
    return s.result(with({{"source", "whatsapp"}, {"limit", 10}, {"now", now}}, "archive_downloads_due"))["rows"];
  };
  auto item = listed(kNow).at(0);
  auto done = [&](Json result, std::int64_t now) {
    return with({{"source", "whatsapp"}, {"account_key", item["accountKey"]}, {"row_key", item["rowKey"]},
                 {"position", 0}, {"result", std::move(result)}, {"now", now}},
                "archive_download_done");
  };
  std::int64_t now = kNow;
  for (std::int64_t delay : {60, 120, 240, 480}) {
    EXPECT_EQ(s.result(done({{"retry", true}}, now))["resolved"], false);
    EXPECT_EQ(listed(now + delay - 1).size(), 0u) << delay;
    ASSERT_EQ(listed(now + delay).size(), 1u) << delay;
    now += delay;
  }
  EXPECT_EQ(s.error(done({{"mime", "image/png"}, {"bytes", 5}, {"sha256", std::string(64, 'a')}, {"locator", "/x"}}, now)),
            "InvalidPage");
  EXPECT_EQ(s.result(done({{"retry", true}}, now))["resolved"], true);
  EXPECT_EQ(s.result(done({{"retry", true}}, now))["changed"], 0);
  auto rows = s.result(due("whatsapp", now))["rows"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["media"], (Json::array({{{"position", 0}, {"reason", "download_failed"}, {"state", "unavailable"}}})));
  EXPECT_EQ(s.result(status("whatsapp"))["sources"][0]["unavailableMedia"], 1);
}

TEST(MessageArchive, BindingInstagramMovesLocalRowsToTheAccount) {
  StoreSession s;
  s.result(settings("enable", "instagram"));
  std::string local, bound;
  {
    auto replica = s.open_directly();
    auto secret = replica.reply_key();
    ASSERT_TRUE(secret.has_value());
    local = message_archive::account_key(secret->view(), "instagram", "");
    bound = message_archive::account_key(secret->view(), "instagram", "me");
    auto& db = replica.db();
    // Row keys r1..r4 under both keys: local revision 5 beats bound 3, a
    // local deletion beats a bound upsert, a tie keeps the bound row, and r4
    // exists only locally.
    const char* rows[][4] = {{"r1", "upsert", "5", "L"}, {"r1", "upsert", "3", "B"}, {"r2", "delete", "0", "L"},
                             {"r2", "upsert", "1", "B"}, {"r3", "upsert", "2", "L"}, {"r3", "upsert", "2", "B"},
                             {"r4", "upsert", "0", "L"}};
    for (auto& r : rows) {
      ASSERT_TRUE(execute(db,
                          "INSERT INTO archive_queue(account_key,row_key,source,message_key,thread_key,kind,revision,"
                          "provenance,media,generation,observed_at,state,created_at,updated_at,body) VALUES(?1,?2,"
                          "'instagram',?2,'t',?3,?4,'live','[]',NULL,1,'pending',1,1,?5)",
                          std::string(r[3]) == "L" ? local : bound, r[0], r[1], static_cast<std::int64_t>(std::stoll(r[2])), r[3]));
    }
    ASSERT_TRUE(execute(db, "INSERT INTO archive_downloads VALUES(?1,'r3',0,'instagram','photo','https://x/y',0,NULL,1)",
                        local));
    ASSERT_TRUE(execute(db, "INSERT INTO archive_thread_relinks VALUES('instagram',?1,'t','p-local',200)", local));
    ASSERT_TRUE(execute(db, "INSERT INTO archive_thread_relinks VALUES('instagram',?1,'t','p-bound',100)", bound));
    ASSERT_TRUE(execute(db, "UPDATE archive_settings SET generation=4 WHERE source='instagram'"));
  }
  auto bind = [](const char* account) {
    return with({{"source", "instagram"}, {"account", account}, {"now", kNow}}, "archive_bind_account");
  };
  EXPECT_EQ(s.result(bind("me")),
            (Json{{"owner", kOwner}, {"bound", true}, {"changed", false}, {"accountKey", bound}, {"moved", 3}}));
  auto db = open_store_directly(s.store());
  auto body = [&](const char* row_key) {
    auto stmt = prepare(db, "SELECT kind||':'||revision||':'||coalesce(body,'')||':'||generation FROM archive_queue "
                            "WHERE row_key=?1 AND account_key=?2", row_key, bound);
    EXPECT_TRUE(stmt && *step_row(*stmt));
    return stmt->column_text(0);
  };
  EXPECT_EQ(body("r1"), "upsert:5:L:4");
  EXPECT_EQ(body("r2"), "delete:0:L:4");
  EXPECT_EQ(body("r3"), "upsert:2:B:4");
  EXPECT_EQ(body("r4"), "upsert:0:L:4");
  EXPECT_EQ(count(db, "SELECT count(*) FROM archive_queue"), 4);
  EXPECT_EQ(count(db, "SELECT count(*) FROM archive_downloads"), 0);
  EXPECT_EQ(count(db, "SELECT count(*) FROM archive_thread_relinks WHERE person_id='p-local' AND updated_at=200"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM archive_thread_relinks"), 1);

  EXPECT_EQ(s.result(bind("me"))["moved"], 0);
  EXPECT_EQ(s.result(bind("other")),
            (Json{{"owner", kOwner}, {"bound", false}, {"changed", true}, {"accountKey", bound}, {"moved", 0}}));
  EXPECT_EQ(s.result(status("instagram"))["sources"][0]["lastError"], "account_changed");
  EXPECT_EQ(s.error(bind("")), "InvalidPage");
  EXPECT_EQ(s.error(with({{"source", "whatsapp"}, {"account", "me"}, {"now", kNow}}, "archive_bind_account")),
            "InvalidPage");
  // Instagram rows must name the bound account.
  EXPECT_EQ(s.error(enqueue("instagram", {msg("m9", {{"account", "other"}})})), "OperationConflict");
  EXPECT_EQ(s.result(enqueue("instagram", {msg("m9", {{"account", "me"}})}))["queued"], 1);
}

TEST(MessageArchive, RelinksReachUnsentRowsAndKnownThreads) {
  StoreSession s;
  enable(s, "imessage");
  s.result(enqueue("imessage", {msg("m1"), msg("m2")}));
  auto batch = s.result(due("imessage"));
  s.result(with({{"source", "imessage"}, {"keys", {batch["rows"][0]["rowKey"]}}, {"outcome", "synced"}, {"now", kNow}},
                "archive_finish"));
  auto relink = [](Json person, std::int64_t now) {
    return with({{"source", "imessage"}, {"peer", "alice"}, {"person_id", std::move(person)}, {"now", now}}, "archive_relink");
  };
  EXPECT_EQ(s.result(relink("person-1", kNow)), (Json{{"owner", kOwner}, {"queued", true}, {"updated", 1}}));
  auto relinks = s.result(with({{"source", "imessage"}}, "archive_relinks_due"));
  ASSERT_EQ(relinks["rows"].size(), 1u);
  EXPECT_EQ(relinks["rows"][0]["threadKey"],
            s.result(with({{"source", "imessage"}, {"peer", "alice"}}, "archive_thread_key"))["threadKey"]);
  s.result(relink(nullptr, kNow + 1));  // replaced after it was handed out
  auto done = with({{"source", "imessage"}, {"rows", relinks["rows"]}}, "archive_relinks_done");
  EXPECT_EQ(s.result(done)["removed"], 0);
  EXPECT_EQ(s.result(with({{"source", "imessage"}, {"rows", s.result(with({{"source", "imessage"}}, "archive_relinks_due"))["rows"]}},
                          "archive_relinks_done"))["removed"],
            1);
  EXPECT_EQ(s.error(relink(" person", kNow)), "InvalidPage");
}

}  // namespace
}  // namespace ostrel::worker::testing
