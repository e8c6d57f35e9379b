// The analytics event log: the start event and the 90-day deletion at start,
// canonical metadata, listing limits, campaign counts and pruning.
#include "desktop/assistant/local_db/analytics_db.h"

#include <sys/stat.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "desktop/assistant/local_db/tests/store_fixture.h"

namespace ostrel::local_db {
namespace {

using json::Json;
using testing::StoreFolder;

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(AnalyticsStart, MakesAPrivateFolderAndFileAndLogsOneStartEvent) {
  StoreFolder s;
  s.start();
  EXPECT_EQ(mode_of(s.data), 0700u);
  EXPECT_EQ(mode_of(s.db), 0600u);
  ASSERT_TRUE(init_analytics_db(s.db));
  auto events = get_recent_events(s.db, -1);
  ASSERT_TRUE(events) << events.error();
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0]["id"], 1);
  EXPECT_EQ((*events)[0]["event_type"], "SYSTEM_INIT");
  EXPECT_EQ((*events)[0]["metadata"], (Json{{"status", "ready"}}));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM analytics_events WHERE metadata = '{\"status\":\"ready\"}'"), 1);
}

TEST(AnalyticsStart, AnAllOldLogIsEmptiedAndGetsItsStartEventAtTheNextStart) {
  StoreFolder s;
  s.start();
  s.sql("UPDATE analytics_events SET timestamp = datetime('now', '-91 days')");
  ASSERT_TRUE(init_analytics_db(s.db));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM analytics_events"), 0);
  ASSERT_TRUE(init_analytics_db(s.db));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM analytics_events WHERE event_type = 'SYSTEM_INIT'"), 1);
}

TEST(AnalyticsStart, AFolderThatCannotBeMadeFailsWithTheSystemText) {
  StoreFolder s;
  std::ofstream(s.data) << "a file where the folder's parent should be";
  auto failed = init_analytics_db(s.data / "inner" / "ostrel.db");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find(" (os error "), std::string::npos) << failed.error();
}

TEST(AnalyticsLog, StoresMetadataCanonicalAndAbsentOrNullAsNull) {
  StoreFolder s;
  s.start();
  ASSERT_TRUE(log_event(s.db, "A", Json::parse(R"({"b":1,"a":[true,null]})")));
  ASSERT_TRUE(log_event(s.db, "B", std::nullopt));
  ASSERT_TRUE(log_event(s.db, "C", Json(nullptr)));
  EXPECT_EQ(s.count(R"(SELECT COUNT(*) FROM analytics_events WHERE metadata = '{"a":[true,null],"b":1}')"), 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM analytics_events WHERE event_type IN ('B','C') AND metadata IS NULL"), 2);
  auto events = get_recent_events(s.db, 2);
  ASSERT_TRUE(events);
  EXPECT_EQ((*events)[0]["metadata"], nullptr);
}

TEST(AnalyticsLog, ListsNewestFirstWithinTheLimitAndReadsBadMetadataAsNull) {
  StoreFolder s;
  s.start();
  ASSERT_TRUE(log_event(s.db, "X", std::nullopt));
  s.sql("INSERT INTO analytics_events (event_type, metadata) VALUES ('Y', 'not json')");
  struct Case { std::int64_t limit; std::vector<int> ids; };
  for (const auto& c : {Case{2, {3, 2}}, Case{0, {}}, Case{-1, {3, 2, 1}}}) {
    auto events = get_recent_events(s.db, c.limit);
    ASSERT_TRUE(events) << c.limit;
    std::vector<int> ids;
    for (const auto& e : *events) ids.push_back(e["id"].get<int>());
    EXPECT_EQ(ids, c.ids) << c.limit;
  }
  EXPECT_EQ((*get_recent_events(s.db, 1))[0]["metadata"], nullptr);
}

TEST(AnalyticsLog, AStoredValueOfTheWrongKindFailsTheWholeListing) {
  StoreFolder s;
  s.start();
  s.sql("INSERT INTO analytics_events (event_type, metadata) VALUES ('Y', x'00')");
  EXPECT_EQ(get_recent_events(s.db, -1).error(), "Invalid column type Blob at index: 2, name: metadata");
  s.sql("DELETE FROM analytics_events; INSERT INTO analytics_events (id, event_type) VALUES (4294967296, 'Z')");
  EXPECT_EQ(get_recent_events(s.db, -1).error(), "Integer 4294967296 out of range at index 0");
}

TEST(AnalyticsCampaigns, CountsScansPerCampaignWithUnknownsApartAndKeepsTheTopTen) {
  StoreFolder s;
  s.start();
  auto scan = [&](std::optional<Json> m) { ASSERT_TRUE(log_event(s.db, "CAMPAIGN_SCAN", m)); };
  for (int i = 0; i < 3; ++i) scan(Json{{"campaign_id", "spring"}});
  scan(Json{{"campaign_id", "fall"}});
  scan(std::nullopt);
  scan(Json{{"other", 1}});
  scan(Json{{"campaign_id", 7}});
  auto stats = get_dashboard_stats(s.db);
  ASSERT_TRUE(stats) << stats.error();
  ASSERT_EQ(stats->size(), 4u);
  EXPECT_EQ((*stats)[0], (Json{{"campaign_id", "spring"}, {"scan_count", 3}}));
  EXPECT_EQ((*stats)[1], (Json{{"campaign_id", "UNKNOWN"}, {"scan_count", 2}}));
  std::multiset<std::string> last{(*stats)[2]["campaign_id"], (*stats)[3]["campaign_id"]};
  EXPECT_EQ(last, (std::multiset<std::string>{"UNKNOWN", "fall"}));

  StoreFolder many;
  many.start();
  for (int c = 0; c < 11; ++c) {
    for (int i = 0; i <= c; ++i) ASSERT_TRUE(log_event(many.db, "CAMPAIGN_SCAN", Json{{"campaign_id", std::to_string(c)}}));
  }
  auto top = get_dashboard_stats(many.db);
  ASSERT_EQ(top->size(), 10u);
  EXPECT_EQ(top->back()["campaign_id"], "1");

  s.sql("INSERT INTO analytics_events (event_type, metadata) VALUES ('CAMPAIGN_SCAN', 'not json')");
  EXPECT_FALSE(get_dashboard_stats(s.db));
}

TEST(AnalyticsPrune, DeletesStrictlyOlderEventsAndNothingForANegativeCount) {
  StoreFolder s;
  s.start();
  s.sql("DELETE FROM analytics_events;"
        "INSERT INTO analytics_events (event_type, timestamp) VALUES ('old', datetime('now', '-31 days'));"
        "INSERT INTO analytics_events (event_type, timestamp) VALUES ('recent', datetime('now', '-29 days'));");
  EXPECT_EQ(prune_old_events(s.db, -1).value(), 0u);
  EXPECT_EQ(prune_old_events(s.db, 30).value(), 1u);
  auto overview = get_analytics_overview(s.db);
  EXPECT_EQ(*overview, (Json{{"total_events", 1}, {"retention_days", 90}}));
}

TEST(AnalyticsLog, AWriterMeetingAHeldLockWaitsThenFailsWithTheEngineText) {
  StoreFolder s;
  s.start();
  auto holder = sqlite::Database::open(s.db.string(), sqlite::OpenMode::ReadWrite);
  ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE"));
  auto started = std::chrono::steady_clock::now();
  auto failed = log_event(s.db, "blocked", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "database is locked");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4'900));
}

}  // namespace
}  // namespace ostrel::local_db
