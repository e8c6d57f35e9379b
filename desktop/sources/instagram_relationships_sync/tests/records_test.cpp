#include "desktop/sources/instagram_relationships_sync/records.h"

#include <gtest/gtest.h>

namespace ostrel::instagram_relationships_sync {
namespace {

using json::Json;

TEST(RelationshipRecords, SettingsReadTheirDefaultsFromAnythingUnreadable) {
  for (const Json& body : {Json(nullptr), Json("x"), Json::array(), Json{{"enabled", "false"}},
                           Json{{"uploaded", {{"followers", -1}}}}, Json{{"failures", 4294967296ull}}}) {
    EXPECT_EQ(settings_from(body), Settings{}) << body;
  }
  Settings unset;
  unset.collector = "42";
  EXPECT_FALSE(settings_from(to_json(unset)).enabled.has_value());
  EXPECT_EQ(to_json(unset).size(), 12u);

  Settings full;
  full.enabled = false;
  full.purge_pending = true;
  full.uploaded = {{"followers", 7}};
  full.changes_uploaded = {{"following", 3}};
  full.counts = {{"followers", 812}};
  full.synced_changes = 9;
  full.last_upload_at = 1'700'000'000;
  full.last_error = "busy";
  full.retry_at = -5;
  full.failures = 4;
  full.profile_retry_at = 12;
  EXPECT_EQ(settings_from(to_json(full)), full);
}

TEST(RelationshipRecords, EntriesNeedTheirKindListAndGeneration) {
  Entry scan;
  scan.kind = "scan";
  scan.list = "followers";
  scan.generation = 12;
  scan.completed_at = "2024-03-01T10:20:30.250Z";
  scan.started_at = 3.5;
  EXPECT_EQ(scan.key(), "scan:followers:12");
  EXPECT_EQ(to_json(scan).size(), 14u);
  EXPECT_EQ(entry_from(to_json(scan)), scan);
  EXPECT_EQ(Entry::profile("following", "a.b_c").key(), "profile:following:a.b_c");

  Json missing = to_json(scan);
  missing.erase("generation");
  EXPECT_FALSE(entry_from(missing));
  EXPECT_FALSE(entry_from(Json{{"kind", "scan"}, {"list", "followers"}, {"generation", 1.5}}));
  auto bare = entry_from(Json{{"kind", "changes"}, {"list", "following"}, {"generation", 7}, {"startedAt", 4}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->offset, 0u);
  EXPECT_EQ(bare->started_at, 4.0);
  EXPECT_EQ(bare->key(), "changes:following:7");
}

TEST(RelationshipRecords, IsoTextsUsernamesAndBackOff) {
  EXPECT_EQ(iso(Json(1.5)), "1970-01-01T00:00:01.500Z");
  EXPECT_EQ(iso(Json(1'709'288'430.2509)), "2024-03-01T10:20:30.250Z");
  EXPECT_EQ(iso(Json(86'400)), "1970-01-02T00:00:00.000Z");
  for (const Json& none : {Json(0), Json(-3), Json("1"), Json(nullptr), Json(1e300)}) EXPECT_FALSE(iso(none)) << none;

  for (const char* good : {"a", "A.b_9", "abcdefghijabcdefghijabcdefghij"}) EXPECT_TRUE(username(good)) << good;
  for (const char* bad : {"", "abcdefghijabcdefghijabcdefghijk", "a-b", "\xc3\xa9t\xc3\xa9"}) EXPECT_FALSE(username(bad)) << bad;

  const std::pair<std::uint64_t, std::int64_t> steps[] = {{0, 60},     {1, 120},     {2, 240},     {3, 480},
                                                          {4, 960},    {5, 1'920},   {6, 3'840},   {7, 7'680},
                                                          {8, 15'360}, {9, 21'600}, {40, 21'600}, {~0ull, 21'600}};
  for (auto [n, seconds] : steps) EXPECT_EQ(backoff(n), seconds) << n;
}

}  // namespace
}  // namespace ostrel::instagram_relationships_sync
