// The snapshot cache against the real worker: what the store keeps is what a
// miss answers, memory answers first for its own owner and generation, and a
// refused or cancelled import never replaces the kept observation.
#include "desktop/sources/recent_interactions/snapshot_cache.h"

#include <gtest/gtest.h>

#include "desktop/account/account_state.h"
#include "desktop/local_store/tests/store_fixture.h"

namespace ostrel::recent_interactions {
namespace {

using json::Json;

constexpr char kOwner[] = "owner-1";

Json snapshot(std::int64_t checked_at, const std::string& peer) {
  return Json{{"schemaVersion", 2}, {"source", "messages"}, {"checkedAt", checked_at}, {"windowDays", 30},
              {"partial", false},
              {"rows", {{{"peer", peer}, {"name", peer}, {"lastAt", checked_at - 10}, {"sent", 1}, {"received", 0},
                         {"lastOutboundAt", checked_at - 10},
                         {"days", {{{"day", "1970-01-01"}, {"in", false}, {"out", true}, {"firstInAt", nullptr},
                                    {"firstOutAt", checked_at - 10}}}}}}}};
}

class SnapshotCache : public ::testing::Test {
 protected:
  local_store::StoreResult store(Json action) { return worker.request(kOwner, std::move(action)); }
  SavedResult saved(const std::string& source = "messages", const std::string& owner = kOwner,
                    std::uint64_t generation = 0) {
    return worker.t.run(saved_snapshot(worker.t.app, owner, source, generation));
  }
  std::string saved_peer() {
    auto s = saved();
    EXPECT_TRUE(s && *s) << (s ? "no snapshot" : s.error());
    return s && *s ? (**s)["rows"][0]["peer"].get<std::string>() : "";
  }
  void job(const std::string& command, Json fields) {
    fields["command"] = command;
    fields["now"] = 1'000;
    ASSERT_TRUE(store(std::move(fields))) << command;
  }

  local_store::testing::RealWorkerApp worker;
};

TEST_F(SnapshotCache, AMissAsksTheWorkerEveryTime) {
  auto none = saved();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto first = store({{"command", "save_source_snapshot"}, {"snapshot", snapshot(2'000, "newer@example.com")}});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(store({{"command", "save_source_snapshot"}, {"snapshot", snapshot(1'500, "older@example.com")}}));
  EXPECT_EQ(saved_peer(), "newer@example.com");  // an older snapshot never replaces a newer one

  // A refused stage keeps the old observation; a cancelled one is never imported.
  job("begin_source_ingestion", {{"job", "job-1"}, {"source", "messages"}});
  Json broken = snapshot(3'000, "broken@example.com");
  broken["windowDays"] = 7;
  EXPECT_FALSE(store({{"command", "stage_source_ingestion"}, {"job", "job-1"}, {"snapshot", broken}, {"now", 1'000}}));
  EXPECT_EQ(saved_peer(), "newer@example.com");
  job("stage_source_ingestion", {{"job", "job-1"}, {"snapshot", snapshot(3'000, "cancelled@example.com")}});
  job("cancel_source_ingestion", {{"job", "job-1"}});
  EXPECT_EQ(saved_peer(), "newer@example.com");

  // A confirmed import is what the next miss reads.
  job("begin_source_ingestion", {{"job", "job-2"}, {"source", "messages"}});
  job("stage_source_ingestion", {{"job", "job-2"}, {"snapshot", snapshot(4'000, "imported@example.com")}});
  job("apply_source_ingestion", {{"job", "job-2"}});
  EXPECT_EQ(saved_peer(), "imported@example.com");

  // A source the worker refuses reads as unavailable, not as an error.
  auto refused = saved("Messages");
  ASSERT_TRUE(refused && *refused);
  EXPECT_EQ((**refused)["status"], "unavailable");
  EXPECT_TRUE((**refused)["checkedAt"].is_number_integer());
}

TEST_F(SnapshotCache, MemoryAnswersOnlyItsOwnOwnerAndGeneration) {
  ASSERT_TRUE(store({{"command", "save_source_snapshot"}, {"snapshot", snapshot(2'000, "stored@example.com")}}));
  auto remembered = remember_snapshot(worker.t.app, kOwner, 0, "messages", snapshot(5'000, "memory@example.com"));
  ASSERT_TRUE(remembered);
  EXPECT_EQ((*remembered)["owner"], kOwner);
  EXPECT_EQ(saved_peer(), "memory@example.com");
  auto placeholder = remember_snapshot(worker.t.app, kOwner, 0, "whatsapp", unavailable_placeholder(9));
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(json::dump(**saved("whatsapp")), R"({"checkedAt":9,"owner":"owner-1","status":"unavailable"})");

  // Another generation misses memory and asks the worker, which refuses it.
  auto other = saved("messages", kOwner, 1);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), kAccountChangedText);

  // A remember under a moved generation is refused and keeps the entry.
  worker.t.app.state<ostrel_account::AccountState>().generation = 1;
  EXPECT_EQ(remember_snapshot(worker.t.app, kOwner, 0, "messages", Json::object()).error(), kAccountChangedText);
  worker.t.app.state<ostrel_account::AccountState>().generation = 0;
  EXPECT_EQ(saved_peer(), "memory@example.com");

  // Another owner's snapshot empties the cache first.
  ASSERT_TRUE(remember_snapshot(worker.t.app, "owner-2", 0, "signal", Json()));
  EXPECT_EQ(saved_peer(), "stored@example.com");
}

}  // namespace
}  // namespace ostrel::recent_interactions
