#include "desktop/sources/instagram_relationships_sync/sync_run.h"

#include <gtest/gtest.h>

#include "desktop/sources/instagram_relationships_sync/tests/memory_road.h"
#include "testing/run_task.h"

namespace ostrel::instagram_relationships_sync {
namespace {

using json::Json;
using namespace outcome;
using testing::kNow;
using testing::MemoryRoad;

void run_once(MemoryRoad& road) { ostrel::testing::run(run(road)); }

Entry unit(const char* kind, const char* list, std::uint64_t generation) {
  Entry e;
  e.kind = kind;
  e.list = list;
  e.generation = generation;
  return e;
}

// The outcome of one upload of `e` over `road`.
Outcome upload_once(MemoryRoad& road, Entry e) {
  return ostrel::testing::run([&]() -> Task<Outcome> {
    Settings s;
    Outcome result = co_await upload(road, "42", std::nullopt, e, s);
    co_return result;
  }());
}

Json change(const char* kind, int n, int from, int to) {
  return Json{{"change", kind}, {"accountId", std::to_string(500 + n)}, {"username", "c" + std::to_string(n)},
              {"fullName", "C"}, {"fromGeneration", from}, {"toGeneration", to}, {"detectedAt", 1'700'000'100.25}};
}

TEST(RelationshipSyncRun, FirstRunBindsTheCollectorAndUploadsInPagesResumingAfterAStop) {
  MemoryRoad road;
  road.scan("followers", 7, 1'200);
  road.stop_after = 2;  // the run is stopped once two pages were accepted
  run_once(road);

  EXPECT_EQ(std::count(road.store_calls.begin(), road.store_calls.end(), "clear"), 0);
  EXPECT_EQ(road.settings().collector, "42");
  ASSERT_EQ(road.sent.size(), 2u);
  EXPECT_EQ(road.sent[1].body["snapshot"]["offset"], 500);
  EXPECT_EQ(road.sent[0].body["collectorUsername"], "owner.me");
  auto saved = road.entry("scan:followers:7");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->offset, 1'000u);
  EXPECT_TRUE(road.settings().uploaded.empty());

  road.stop_after.reset();
  run_once(road);
  ASSERT_EQ(road.sent.size(), 3u);
  EXPECT_EQ(road.sent[2].body["snapshot"]["offset"], 1'000);
  EXPECT_EQ(road.sent[2].body["snapshot"]["people"].size(), 200u);
  EXPECT_EQ(road.sent[2].body["snapshot"]["final"], true);
  EXPECT_EQ(road.exports.back(), "followers 7:1000");
  Settings after = road.settings();
  EXPECT_FALSE(road.entry("scan:followers:7"));
  EXPECT_EQ(after.uploaded.at("followers"), 7u);
  EXPECT_EQ(after.counts.at("followers"), 1'200u);
  EXPECT_EQ(after.last_upload_at, kNow);
  EXPECT_EQ(after.failures, 0u);

  // Nothing new: the next run sends nothing.
  run_once(road);
  EXPECT_EQ(road.sent.size(), 3u);
}

TEST(RelationshipSyncRun, ChangesAreSentAfterTheScansAndCounted) {
  MemoryRoad road;
  road.scan("following", 3, 2);
  road.summary["comparisons"] = {{{"kind", "following"}, {"fromGeneration", 2}, {"toGeneration", 3}}};
  auto& records = road.changes["following:3"];
  for (int i = 0; i < 501; ++i) records.push_back(change(i % 2 ? "following_lost" : "following_gained", i, 2, 3));
  records[4]["fromGeneration"] = 0;  // left out of its batch, still counted
  run_once(road);

  ASSERT_EQ(road.sent.size(), 3u);
  EXPECT_TRUE(road.sent[0].body.contains("snapshot"));
  EXPECT_EQ(road.sent[1].body["changes"].size(), 499u);
  EXPECT_EQ(road.sent[2].body["changes"].size(), 1u);
  EXPECT_EQ(road.exports.back(), "changes following:3:500");
  EXPECT_EQ(road.pauses, 2);  // between the entries and between the two changes pages
  Settings after = road.settings();
  EXPECT_EQ(after.synced_changes, 500u);
  EXPECT_EQ(after.changes_uploaded.at("following"), 3u);
  EXPECT_FALSE(road.entry("changes:following:3"));
}

TEST(RelationshipSyncRun, AnotherInstagramAccountClearsTheQueue) {
  MemoryRoad road;
  Settings before;
  before.enabled = true;
  before.collector = "11";
  before.uploaded = {{"followers", 9}};
  before.synced_changes = 40;
  road.put_settings(before);
  road.put_entry(unit("changes", "followers", 8));
  road.scan("followers", 2, 3);
  run_once(road);

  EXPECT_NE(std::find(road.store_calls.begin(), road.store_calls.end(), "clear"), road.store_calls.end());
  EXPECT_FALSE(road.entry("changes:followers:8"));
  Settings after = road.settings();
  EXPECT_EQ(after.collector, "42");
  EXPECT_EQ(after.enabled, true);
  EXPECT_EQ(after.synced_changes, 0u);
  EXPECT_EQ(after.uploaded.at("followers"), 2u);
}

TEST(RelationshipSyncRun, GatesEndTheRunBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::function<void(MemoryRoad&)> setup;
    bool purges;
  };
  const Case cases[] = {
      {"turned off", [](MemoryRoad& r) { Settings s; s.enabled = false; r.put_settings(s); }, false},
      {"off with a deletion outstanding",
       [](MemoryRoad& r) { Settings s; s.enabled = false; s.purge_pending = true; r.put_settings(s); }, true},
      {"no social permission", [](MemoryRoad& r) { r.granted = false; }, false},
      {"owner id as a number", [](MemoryRoad& r) { r.summary["ownerId"] = 42; }, false},
      {"owner id of 31 digits", [](MemoryRoad& r) { r.summary["ownerId"] = std::string(31, '1'); }, false},
      {"owner id with a letter", [](MemoryRoad& r) { r.summary["ownerId"] = "4a"; }, false},
      {"export failed", [](MemoryRoad& r) { r.export_failure = "no_cache"; }, false},
      {"account changed", [](MemoryRoad& r) { r.stop_after = 0; r.stop_text = "Ostrel account changed"; }, false},
  };
  for (const auto& c : cases) {
    MemoryRoad road;
    road.scan("followers", 7, 3);
    c.setup(road);
    run_once(road);
    if (c.purges) {
      ASSERT_EQ(road.sent.size(), 1u) << c.name;
      EXPECT_EQ(road.sent[0].operation, "relationships_purge") << c.name;
      EXPECT_TRUE(road.exports.empty()) << c.name;
    } else {
      EXPECT_TRUE(road.sent.empty()) << c.name;
      EXPECT_FALSE(road.entry("scan:followers:7")) << c.name;
    }
  }
}

TEST(RelationshipSyncRun, ABackOffKeepsThePlanButUploadsNothing) {
  MemoryRoad road;
  Settings backing;
  backing.collector = "42";
  backing.retry_at = kNow + 3'600;
  backing.failures = 3;
  road.put_settings(backing);
  road.scan("followers", 7, 3);
  run_once(road);
  EXPECT_TRUE(road.sent.empty());
  EXPECT_TRUE(road.entry("scan:followers:7"));
  EXPECT_EQ(road.settings(), backing);

  backing.retry_at = kNow;  // passed: cleared by the run that ends normally
  road.put_settings(backing);
  run_once(road);
  EXPECT_EQ(road.sent.size(), 1u);
  EXPECT_FALSE(road.settings().retry_at);
}

// One entry's outcome as the run applies it, from a given `failures` and
// `attempts`.
struct OutcomeCase {
  const char* name;
  const char* kind;
  std::function<Result(const testing::Sent&)> answer;
  std::uint32_t failures;
  std::uint64_t attempts;
  // What follows.
  std::uint32_t failures_after;
  std::optional<std::int64_t> retry_at;
  std::optional<std::string> last_error;
  std::optional<std::string> permanent;
  std::int64_t next_attempt_at;
  std::optional<std::int64_t> profile_retry_at;
};

Result fails_with(const char* text) { return std::unexpected(std::string(text)); }

TEST(RelationshipSyncRun, OutcomesMoveTheEntryAndTheRunWideBackOff) {
  const OutcomeCase cases[] = {
      {"reconnect", "scan", [](const auto&) { return fails_with("Ostrel returned HTTP 401. no"); }, 0, 0, 1, kNow + 3'600,
       "reconnect", std::nullopt, 0, std::nullopt},
      {"busy after four waits", "scan", [](const auto&) { return fails_with("Ostrel returned HTTP 429. slow"); }, 4, 0, 5,
       kNow + 1'920, "busy", std::nullopt, 0, std::nullopt},
      {"network on the first attempt", "scan", [](const auto&) { return fails_with("socket closed"); }, 0, 0, 0,
       std::nullopt, "network", std::nullopt, kNow + 120, std::nullopt},
      {"network on the eighth attempt", "scan", [](const auto&) { return fails_with("socket closed"); }, 0, 7, 0,
       std::nullopt, "network", "network", kNow + 15'360, std::nullopt},
      {"rejected", "scan", [](const auto&) { return fails_with("Ostrel returned HTTP 413. big"); }, 0, 0, 0, std::nullopt,
       "rejected", "rejected", kNow + 120, std::nullopt},
      {"incomplete", "scan", [](const auto&) { return Result(Json{{"snapshot", "incomplete"}}); }, 0, 0, 0, std::nullopt,
       "incomplete", std::nullopt, kNow + 120, std::nullopt},
      {"unexpected snapshot", "scan", [](const auto&) { return Result(Json{{"snapshot", 3}}); }, 0, 0, 0, std::nullopt,
       "network", std::nullopt, kNow + 120, std::nullopt},
      {"profile lists not deployed", "profile",
       [](const auto&) { return fails_with("Ostrel returned HTTP 404. none"); }, 2, 0, 2, std::nullopt, std::nullopt,
       std::nullopt, 0, kNow + 21'600},
  };
  for (const auto& c : cases) {
    MemoryRoad road;
    Settings start;
    start.collector = "42";
    start.failures = c.failures;
    road.put_settings(start);
    road.profile_pages = [](const std::string&, std::uint64_t offset) -> Result {
      return Json{{"available", true}, {"startedAt", 5.0}, {"accountId", "77"}, {"username", "other"},
                  {"list", "followers"}, {"checkedAt", 6.0}, {"total", 1}, {"offset", offset},
                  {"people", {{{"accountId", "1"}, {"username", "a"}}}}};
    };
    Entry entry;
    if (std::string(c.kind) == "profile") {
      entry = Entry::profile("followers", "other");
    } else {
      entry = unit("scan", "followers", 7);
      road.scan("followers", 7, 3);
    }
    entry.attempts = c.attempts;
    road.put_entry(entry);
    road.answer = c.answer;
    run_once(road);

    Settings after = road.settings();
    auto stored = road.entry(entry.key());
    ASSERT_TRUE(stored) << c.name;
    EXPECT_EQ(after.failures, c.failures_after) << c.name;
    EXPECT_EQ(after.retry_at, c.retry_at) << c.name;
    EXPECT_EQ(after.last_error, c.last_error) << c.name;
    EXPECT_EQ(after.profile_retry_at, c.profile_retry_at) << c.name;
    EXPECT_EQ(stored->permanent, c.permanent) << c.name;
    EXPECT_EQ(stored->next_attempt_at, c.next_attempt_at) << c.name;
    EXPECT_EQ(stored->attempts, c.retry_at || c.profile_retry_at ? c.attempts : c.attempts + 1) << c.name;
  }
}

// A changes page that claims more records than it carries.
struct Claiming : MemoryRoad {
  Task<Result> export_page(std::string, std::string) override {
    co_return Json{{"kind", "followers"}, {"toGeneration", 9}, {"total", 10}, {"offset", 0}, {"changes", Json::array()}};
  }
};

TEST(RelationshipSyncRun, APageThatMovesNothingEndsTheEntry) {
  // A "stored" answer to an empty people page, and a changes page without
  // records that is not the last: either would be sent again for ever.
  MemoryRoad scans;
  scans.scan("followers", 7, 0);
  scans.people["followers:7"].clear();
  scans.answer = [](const testing::Sent&) -> Result { return Json{{"snapshot", "stored"}}; };
  EXPECT_EQ(upload_once(scans, unit("scan", "followers", 7)), Outcome(Fail{false, "local"}));
  EXPECT_EQ(scans.sent.size(), 1u);

  Claiming claiming;
  EXPECT_EQ(upload_once(claiming, unit("changes", "followers", 9)), Outcome(Fail{false, "local"}));
  EXPECT_TRUE(claiming.sent.empty());
}

TEST(RelationshipSyncRun, ProfileListsRestartWhenReadAgain) {
  MemoryRoad road;
  std::vector<Json> members;
  for (int i = 0; i < 700; ++i) members.push_back(Json{{"accountId", std::to_string(i + 1)}, {"username", "m" + std::to_string(i)}});
  double started = 2.0;
  road.profile_pages = [&](const std::string&, std::uint64_t offset) -> Result {
    Json page = Json::array();
    for (std::size_t i = offset; i < members.size() && i < offset + 500; ++i) page.push_back(members[i]);
    return Json{{"available", true}, {"startedAt", started}, {"accountId", "77"}, {"username", "other"},
                {"list", "followers"}, {"checkedAt", 3.0}, {"complete", true}, {"total", members.size()},
                {"offset", offset}, {"people", page}};
  };
  Entry entry = Entry::profile("followers", "other");
  entry.offset = 1'000;
  entry.started_at = 1.0;
  ostrel::testing::run([&]() -> Task<void> {
    Outcome result = co_await upload_profile(road, entry);
    EXPECT_EQ(result, Outcome(Done{}));
  }());
  EXPECT_EQ(road.exports.front(), "profile other 1000");
  EXPECT_EQ(road.exports[1], "profile other 0");
  EXPECT_EQ(entry.started_at, 2.0);
  EXPECT_EQ(entry.offset, 700u);
  ASSERT_EQ(road.sent.size(), 2u);
  EXPECT_EQ(road.sent[0].body["offset"], 0);

  // Same start, but the list shrank below the saved offset.
  MemoryRoad shrunk;
  shrunk.profile_pages = road.profile_pages;
  Entry ahead = Entry::profile("followers", "other");
  ahead.offset = 800;
  ahead.started_at = 2.0;
  members.resize(300);
  ostrel::testing::run([&]() -> Task<void> { (void)co_await upload_profile(shrunk, ahead); }());
  EXPECT_EQ(shrunk.exports[1], "profile other 0");
  EXPECT_EQ(ahead.offset, 300u);

  Entry nameless;
  nameless.kind = "profile";
  nameless.list = "followers";
  MemoryRoad quiet;
  ostrel::testing::run([&]() -> Task<void> {
    Outcome result = co_await upload_profile(quiet, nameless);
    EXPECT_EQ(result, Outcome(Fail{true, "local"}));
  }());
  EXPECT_TRUE(quiet.exports.empty());
}

TEST(RelationshipSyncRun, DuePicksScansFirstAndAtMostTenProfiles) {
  MemoryRoad road;
  Settings s;
  s.collector = "42";
  road.put_settings(s);
  for (int i = 0; i < 12; ++i) road.put_entry(Entry::profile("followers", "p" + std::to_string(i)));
  road.scan("followers", 7, 1);
  Entry later = unit("scan", "following", 3);
  later.next_attempt_at = kNow + 1;
  road.put_entry(later);
  road.profile_pages = [](const std::string& handle, std::uint64_t offset) -> Result {
    return Json{{"available", true}, {"startedAt", 1.0}, {"accountId", "77"}, {"username", handle},
                {"list", "followers"}, {"checkedAt", 3.0}, {"total", 0}, {"offset", offset}, {"people", Json::array()}};
  };
  run_once(road);
  ASSERT_EQ(road.sent.size(), 11u);
  EXPECT_TRUE(road.sent[0].body.contains("snapshot"));
  int done = 0;
  for (int i = 0; i < 12; ++i) done += road.entry("profile:followers:p" + std::to_string(i))->done ? 1 : 0;
  EXPECT_EQ(done, 10);
  EXPECT_EQ(road.entry("scan:following:3")->attempts, 0u);
}

struct PurgeCase {
  const char* name;
  std::function<Result(const testing::Sent&)> answer;
  bool mirror_needs_grant;
  bool succeeds;
  std::optional<std::string> marker;
  bool clears_permission;
};

TEST(RelationshipSyncRun, PurgeStartsAfreshOrKeepsTheDeletionOutstanding) {
  const PurgeCase cases[] = {
      {"deleted, mirror off", [](const auto&) { return Result(Json{{"ok", true}}); }, false, true, std::nullopt, true},
      {"deleted, mirror on", [](const auto&) { return Result(Json{{"ok", true}}); }, true, true, std::nullopt, false},
      {"nothing to delete (404)", [](const auto&) { return fails_with("Ostrel returned HTTP 404. none"); }, false, true,
       std::nullopt, false},
      {"ok false", [](const auto&) { return Result(Json{{"ok", false}}); }, false, false, kPurgeFailed, false},
      {"ok as a text", [](const auto&) { return Result(Json{{"ok", "true"}}); }, false, false, kPurgeFailed, false},
      {"401", [](const auto&) { return fails_with("Ostrel returned HTTP 401. no"); }, false, false, kPurgeReconnect, false},
      {"never granted", [](const auto&) { return fails_with("Connect this Ostrel permission first"); }, false, false,
       kPurgeReconnect, false},
      {"413", [](const auto&) { return fails_with("Ostrel returned HTTP 413. no"); }, false, false, kPurgeFailed, false},
      {"429", [](const auto&) { return fails_with("Ostrel returned HTTP 429. no"); }, false, false, kPurgeFailed, false},
  };
  for (const auto& c : cases) {
    MemoryRoad road;
    Settings off;
    off.enabled = false;
    off.purge_pending = true;
    off.collector = "42";
    off.synced_changes = 12;
    road.put_settings(off);
    road.answer = c.answer;
    road.mirror_needs_grant = c.mirror_needs_grant;
    auto result = ostrel::testing::run(purge(road));
    EXPECT_EQ(result.has_value(), c.succeeds) << c.name;
    Settings after = road.settings();
    if (c.succeeds) {
      Settings fresh;
      fresh.enabled = false;
      EXPECT_EQ(after, fresh) << c.name;
    } else {
      EXPECT_EQ(result.error(), *c.marker) << c.name;
      EXPECT_TRUE(after.purge_pending) << c.name;
      EXPECT_EQ(after.last_error, c.marker) << c.name;
      EXPECT_EQ(after.synced_changes, 12u) << c.name;
    }
    EXPECT_EQ(road.permission_cleared, c.clears_permission) << c.name;
  }

  MemoryRoad moved;
  moved.answer = [](const auto&) { return fails_with("Ostrel account changed"); };
  Settings off;
  off.enabled = false;
  off.purge_pending = true;
  moved.put_settings(off);
  EXPECT_FALSE(ostrel::testing::run(purge(moved)));
  EXPECT_EQ(moved.settings(), off);
}

TEST(RelationshipSyncRun, TheFinalMergeKeepsASwitchTurnedOffMeanwhile) {
  MemoryRoad road;
  road.scan("followers", 7, 3);
  // The owner turns the sync off while the page is out.
  road.answer = [&](const testing::Sent& sent) {
    Settings s = road.settings();
    s.enabled = false;
    s.purge_pending = true;
    road.put_settings(s);
    return testing::usual_answer(sent);
  };
  run_once(road);
  Settings after = road.settings();
  EXPECT_EQ(after.enabled, false);
  EXPECT_TRUE(after.purge_pending);
  EXPECT_TRUE(after.uploaded.empty());
}

}  // namespace
}  // namespace ostrel::instagram_relationships_sync
