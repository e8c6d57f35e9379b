// Source ingestion jobs through the real worker: begin, stage, apply and
// cancel with their replays and conflicts, superseding heads, the 20 jobs
// kept per source, and the retry back-off of a failing import.
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/json.h"
#include "store/statements.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

Json begin(const std::string& job, const std::string& source, std::int64_t now) {
  return {{"command", "begin_source_ingestion"}, {"job", job}, {"source", source}, {"now", now}};
}
Json stage(const std::string& job, Json snapshot, std::int64_t now) {
  return {{"command", "stage_source_ingestion"}, {"job", job}, {"snapshot", std::move(snapshot)}, {"now", now}};
}
Json apply(const std::string& job, std::int64_t now) { return {{"command", "apply_source_ingestion"}, {"job", job}, {"now", now}}; }
Json cancel(const std::string& job, std::int64_t now) { return {{"command", "cancel_source_ingestion"}, {"job", job}, {"now", now}}; }
Json status(const std::string& source) { return {{"command", "source_ingestion_status"}, {"source", source}}; }

Json snapshot(const std::string& source, std::int64_t checked_at, const std::string& peer = "+15550001") {
  return {{"source", source}, {"checkedAt", checked_at}, {"windowDays", 30}, {"partial", false},
          {"rows", Json::array({{{"peer", peer}, {"name", "Ann"}, {"lastAt", checked_at - 10}, {"sent", 1}, {"received", 0}}})}};
}

Json job(const std::string& id, const std::string& source, const std::string& state, std::int64_t started, std::int64_t updated,
         Json observed = nullptr, int attempts = 0, Json retry = nullptr, Json hash = nullptr) {
  return {{"id", id},           {"source", source},    {"state", state},       {"startedAt", started},
          {"updatedAt", updated}, {"observedAt", std::move(observed)}, {"attempts", attempts},
          {"retryAt", std::move(retry)}, {"payloadHash", std::move(hash)}, {"accountScope", "local_device"},
          {"capability", "metadata"}};
}

const Json kNoJob = {{"job", nullptr}};

std::string kept_body(const TempStore& store, const std::string& source) {
  auto db = open_store_directly(store);
  auto stmt = prepare(db, "SELECT body FROM local_source_snapshots WHERE source=?1", source);
  if (!stmt || !*step_row(*stmt)) return {};
  return stmt->column_text(0);
}

TEST(SourceIngestion, BeginStageApplyAndTheirReplays) {
  TempStore store;
  auto replies = run_actions(store, {
      status("messages"),                                      // 0
      begin("j1", "messages", 100), begin("j1", "messages", 150), begin("j1", "whatsapp", 150),  // 1-3
      stage("j1", snapshot("messages", 90), 110),              // 4
      stage("j1", snapshot("messages", 90), 120),              // 5: same data again
      stage("j1", snapshot("messages", 91), 120),              // 6: other data
      apply("j1", 130), apply("j1", 140),                      // 7-8
      stage("j1", snapshot("messages", 90), 150),              // 9: same data after the import
      cancel("j1", 160), cancel("nothing", 160), status("messages"),  // 10-12
  });
  EXPECT_EQ(replies[0].result, kNoJob);
  Json collecting = job("j1", "messages", "collecting", 100, 100);
  EXPECT_EQ(replies[1].result, Json({{"job", collecting}}));
  EXPECT_EQ(replies[2].result, Json({{"job", collecting}}));
  EXPECT_EQ(replies[3].error, "OperationConflict");

  std::string body = kept_body(store, "messages");
  ASSERT_FALSE(body.empty());
  std::string hash = crypto::sha256_hex(body);
  EXPECT_EQ(replies[4].result, Json({{"job", job("j1", "messages", "pending", 100, 110, 90, 0, nullptr, hash)}}));
  EXPECT_EQ(replies[5].result, replies[4].result);
  EXPECT_EQ(replies[6].error, "OperationConflict");
  Json completed = {{"job", job("j1", "messages", "completed", 100, 130, 90, 0, nullptr, hash)}};
  EXPECT_EQ(replies[7].result, completed);
  EXPECT_EQ(replies[8].result, completed);
  EXPECT_EQ(replies[9].result, completed);
  EXPECT_EQ(replies[10].result, completed);
  EXPECT_EQ(replies[11].result, kNoJob);
  EXPECT_EQ(replies[12].result, completed);
}

TEST(SourceIngestion, ANewBeginSupersedesALiveHead) {
  TempStore store;
  auto replies = run_actions(store, {
      begin("j1", "messages", 100), stage("j1", snapshot("messages", 90), 110),  // 0-1
      begin("j2", "messages", 120),                                            // 2
      apply("j1", 130),                                                        // 3: superseded
      stage("j2", snapshot("whatsapp", 90), 130),                              // 4: other source
      stage("nobody", snapshot("messages", 90), 130),                          // 5
      apply("nobody", 130), apply("j2", 130),                                  // 6-7
      cancel("j2", 140), status("messages"),                                   // 8-9
      stage("j2", snapshot("messages", 90), 150),                              // 10: no longer collecting
      begin("j3", "messages", 160), cancel("j2", 170), cancel("j1", 170),      // 11-13
  });
  EXPECT_EQ(replies[2].result.at("job").at("state"), "collecting");
  EXPECT_EQ(replies[3].error, "OperationConflict");
  EXPECT_EQ(replies[4].error, "OperationConflict");
  EXPECT_EQ(replies[5].error, "OperationConflict");
  EXPECT_EQ(replies[6].error, "InvalidPage");
  EXPECT_EQ(replies[7].error, "OperationConflict");
  Json cancelled = {{"job", job("j2", "messages", "cancelled", 120, 140)}};
  EXPECT_EQ(replies[8].result, cancelled);
  EXPECT_EQ(replies[9].result, cancelled);  // a cancelled job stays the head
  EXPECT_EQ(replies[10].error, "OperationConflict");
  EXPECT_EQ(replies[12].result, cancelled);  // a final head is only replaced, not superseded
  const auto& superseded = replies[13].result.at("job");
  EXPECT_EQ(superseded.at("state"), "superseded");
  EXPECT_EQ(superseded.at("updatedAt"), 120);
  EXPECT_FALSE(superseded.at("payloadHash").is_null());  // the hash stays, the payload goes
  EXPECT_TRUE(kept_body(store, "messages").empty());
}

TEST(SourceIngestion, KeepsTheTwentyJobsBegunLastPerSource) {
  TempStore store;
  std::vector<Json> actions = {begin("tg", "telegram", 50)};
  for (int i = 0; i < 21; ++i) actions.push_back(begin(numbered("m", i), "messages", 100 + i));
  actions.push_back(cancel("m0", 200));
  actions.push_back(cancel("m1", 200));
  actions.push_back(cancel("tg", 200));
  actions.push_back(status("messages"));
  auto replies = run_actions(store, actions);
  EXPECT_EQ(replies[22].result, kNoJob);
  EXPECT_EQ(replies[23].result.at("job").at("state"), "superseded");
  EXPECT_EQ(replies[24].result.at("job").at("state"), "cancelled");
  EXPECT_EQ(replies[25].result.at("job").at("id"), "m20");
}

TEST(SourceIngestion, AFailedImportIsRetriedWithBackOff) {
  TempStore store;
  run_actions(store, {begin("j", "signal", 100), stage("j", snapshot("signal", 90), 100)});
  ASSERT_TRUE(open_store_directly(store).exec(
      "CREATE TRIGGER block_import BEFORE INSERT ON local_source_snapshots BEGIN SELECT RAISE(ABORT,'blocked'); END;"));

  // Each apply at the retry time fails again; one before it changes nothing.
  const std::int64_t delays[] = {1, 2, 4, 8, 16, 32, 60, 60};
  std::vector<Json> actions;
  std::int64_t now = 1000;
  for (std::int64_t delay : delays) {
    actions.push_back(apply("j", now));
    actions.push_back(apply("j", now + delay - 1));
    now += delay;
  }
  auto replies = run_actions(store, actions);
  now = 1000;
  for (std::size_t i = 0; i < std::size(delays); ++i) {
    const auto& failed = replies[2 * i].result.at("job");
    EXPECT_EQ(failed.at("state"), "failed") << i;
    EXPECT_EQ(failed.at("attempts"), i + 1) << i;
    EXPECT_EQ(failed.at("retryAt"), now + delays[i]) << i;
    EXPECT_EQ(failed.at("updatedAt"), now) << i;
    EXPECT_EQ(replies[2 * i + 1].result.at("job"), failed) << i;
    now += delays[i];
  }
  EXPECT_TRUE(kept_body(store, "signal").empty());

  ASSERT_TRUE(open_store_directly(store).exec("DROP TRIGGER block_import;"));
  auto done = run_actions(store, {apply("j", now)});
  EXPECT_EQ(done[0].result.at("job").at("state"), "completed");
  EXPECT_TRUE(done[0].result.at("job").at("retryAt").is_null());
  EXPECT_EQ(done[0].result.at("job").at("attempts"), 8);
  EXPECT_FALSE(kept_body(store, "signal").empty());
}

TEST(SourceIngestion, AnOlderPayloadCompletesWithoutReplacingTheKeptSnapshot) {
  TempStore store;
  auto replies = run_actions(store, {
      {{"command", "save_source_snapshot"}, {"snapshot", snapshot("whatsapp", 200, "newer")}},
      begin("j", "whatsapp", 300), stage("j", snapshot("whatsapp", 150, "older"), 300), apply("j", 300),
      {{"command", "source_snapshot"}, {"source", "whatsapp"}},
  });
  EXPECT_EQ(replies[3].result.at("job").at("state"), "completed");
  EXPECT_EQ(replies[4].result.at("snapshot").at("rows")[0].at("peer"), "newer");
}

TEST(SourceIngestion, RefusesBadTimesSourcesAndIdentifiers) {
  TempStore store;
  struct Case {
    const char* name;
    Json action;
    const char* error;
  };
  const Case cases[] = {
      {"now 0", begin("a", "messages", 0), "InvalidPage"},
      {"now after 9999", begin("a", "messages", 253'402'300'800), "InvalidPage"},
      {"now at the end of 9999", begin("a", "messages", 253'402'300'799), ""},
      {"instagram status", status("instagram"), ""},
      {"instagram begin", begin("b", "instagram", 5), ""},
      {"an unknown source", begin("c", "myspace", 5), "InvalidPage"},
      {"empty job", begin("", "messages", 5), "InvalidPage"},
      {"job of 81 bytes", begin(std::string(81, 'j'), "messages", 5), "InvalidPage"},
      {"job with a zero byte", begin(std::string("j\0b", 3), "messages", 5), "InvalidPage"},
      {"job of 80 bytes", begin(std::string(80, 'j'), "telegram", 5), ""},
      {"stage at now 0", stage("a", snapshot("messages", 90), 0), "InvalidPage"},
      {"stage of a bad snapshot", stage("a", nullptr, 5), "InvalidPage"},
      {"apply at now 0", apply("a", 0), "InvalidPage"},
      {"cancel at now 0", cancel("a", 0), "InvalidPage"},
  };
  std::vector<Json> actions;
  for (const auto& c : cases) actions.push_back(c.action);
  auto replies = run_actions(store, actions);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(replies[i].error, cases[i].error) << cases[i].name;
}

}  // namespace
}  // namespace ostrel::worker::testing
