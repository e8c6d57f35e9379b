// The relationship sync through the program's own roads: the real worker
// store, the worker script's exports from a cache it filled, the grant
// request to the fake social service, and the two commands.
#include <gtest/gtest.h>

#include "desktop/sources/instagram_relationships_sync/road.h"
#include "desktop/sources/instagram_relationships_sync/sync_commands.h"
#include "desktop/sources/instagram_relationships_sync/tests/relationship_app.h"
#include "desktop/sources/instagram_relationships_sync/triggers.h"

namespace ostrel::instagram_relationships_sync {
namespace {

using json::Json;
using ostrel::testing::FakeAvatarService;
using testing::ids;
using testing::kOwner;

class RelationshipSyncApp : public ::testing::Test {
 protected:
  JsonResult status() { return a.t.run(instagram_relationships_sync_status(a.t.app, kOwner)); }
  JsonResult set(bool enabled) { return a.t.run(instagram_relationships_sync_set(a.t.app, kOwner, enabled)); }
  std::size_t posts() { return a.service.requests_to("POST", FakeAvatarService::kRelationshipsPath).size(); }
  std::size_t deletes() { return a.service.requests_to("DELETE", FakeAvatarService::kRelationshipsPath).size(); }

  testing::RelationshipApp a;
};

TEST_F(RelationshipSyncApp, TurningOnUploadsTheCacheAndTurningOffDeletesIt) {
  // Generation 2 lost five followers and gained three.
  a.fill("followers", {ids(0, 1'200), ids(5, 1'203)});
  auto on = set(true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ((*on)["enabled"], true);
  // Turning on asks for a sweep; the run sends three people pages and one
  // page of changes.
  ASSERT_TRUE(a.eventually([&] { return a.social.changes_held() == 8; })) << posts();
  EXPECT_EQ(a.social.people_held("followers"), 1'198u);
  ASSERT_TRUE(a.eventually([&] {
    auto now = status();
    return now && (*now)["syncedChanges"] == 8;
  }));
  Json shown = status().value();
  EXPECT_EQ(shown["followers"], 1'198);
  EXPECT_EQ(shown["following"], nullptr);
  EXPECT_EQ(shown["pending"], 0);
  EXPECT_EQ(shown["permission"], true);
  EXPECT_EQ(shown["server"]["enabled"], true);
  EXPECT_EQ(shown["lastError"], nullptr);
  EXPECT_EQ(posts(), 4u);
  auto pages = a.service.requests_to("POST", FakeAvatarService::kRelationshipsPath);
  EXPECT_EQ(Json::parse(pages[1].body)["snapshot"]["offset"], 500);
  EXPECT_EQ(Json::parse(pages[0].body)["collectorAccountId"], "42");

  // The Stories mirror stays on, so the social permission stays granted.
  a.t.app.state<RelationshipSyncState>().mirror_uses_social_grant = [](app::AppHandle, std::string,
                                                                        std::uint64_t) -> boost::asio::awaitable<bool> {
    co_return true;
  };
  auto off = set(false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ((*off)["enabled"], false);
  EXPECT_EQ((*off)["purgePending"], false);
  EXPECT_EQ((*off)["followers"], nullptr);
  EXPECT_EQ(deletes(), 1u);
  EXPECT_EQ(a.social.people_held("followers"), 0u);
  // Nothing is left to delete: the service's 404 counts as done.
  auto again = set(false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(deletes(), 2u);
  EXPECT_EQ((*again)["purgePending"], false);
  EXPECT_EQ((*again)["lastError"], nullptr);
}

TEST_F(RelationshipSyncApp, TurningOffStopsARunningUploadAtItsNextPage) {
  a.fill("following", {ids(0, 1'500)});
  a.t.app.state<RelationshipSyncState>().entry_pause = std::chrono::milliseconds(400);
  a.t.app.runtime().spawn(sync(a.t.app, kOwner, a.generation()));
  ASSERT_TRUE(a.eventually([&] { return posts() >= 1; }));
  auto off = set(false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_LT(posts(), 3u);
  EXPECT_EQ((*off)["enabled"], false);
  EXPECT_EQ((*off)["purgePending"], false);
  EXPECT_EQ((*off)["pending"], 0);
  EXPECT_EQ(deletes(), 1u);
  const std::size_t sent = posts();
  a.t.run(sync(a.t.app, kOwner, a.generation()));
  EXPECT_EQ(posts(), sent);  // off: a run sends nothing
}

TEST_F(RelationshipSyncApp, ARunThatDoesNotLetGoLeavesTheDeletionOutstanding) {
  auto& state = a.t.app.state<RelationshipSyncState>();
  state.stop_wait = std::chrono::milliseconds(200);
  std::optional<app::AsyncLock::Guard> held = a.t.run(state.run_lock.lock());
  auto off = set(false);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), kStillStoppingText);
  held.reset();
  // The status command's sweep finds the deletion outstanding and retries
  // it; the service fails it.
  a.social.relationships_purge_status = 503;
  Json shown = status().value();
  EXPECT_EQ(shown["enabled"], false);
  EXPECT_EQ(shown["purgePending"], true);
  auto on = set(true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), kFinishDeletingText);
  ASSERT_TRUE(a.eventually([&] { return deletes() >= 1; }));

  // A failed deletion keeps it outstanding with its marker.
  a.social.relationships_purge_status = 401;
  auto failed = set(false);
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ((*failed)["purgePending"], true);
  EXPECT_EQ((*failed)["lastError"], "purge_reconnect");
  EXPECT_EQ(status().value()["enabled"], false);
}

TEST_F(RelationshipSyncApp, ProfileListsAreRecordedOnlyWhileTheSyncIsOn) {
  auto recorded = [&] {
    auto road = app_road(a.t.app, kOwner, a.generation());
    auto got = a.t.run(road->store("get", std::string("profile:followers:other"), std::nullopt));
    return got && !(*got)["value"].is_null();
  };
  EXPECT_TRUE(a.t.run(profile_receipt(a.t.app, kOwner, a.generation(), "other", "followers")));
  EXPECT_TRUE(recorded());
  ASSERT_TRUE(set(false));
  auto road = app_road(a.t.app, kOwner, a.generation());
  (void)a.t.run(road->store("clear", std::nullopt, std::nullopt));
  EXPECT_FALSE(a.t.run(profile_receipt(a.t.app, kOwner, a.generation(), "other", "followers")));
  EXPECT_FALSE(recorded());
}

TEST_F(RelationshipSyncApp, StatusNeedsTheSignedInOwner) {
  auto other = a.t.run(instagram_relationships_sync_status(a.t.app, "owner-2"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Ostrel account changed");
}

TEST(RelationshipSyncTriggers, SweepsKeepTheirQuietPeriodButAFinishedScanSkipsIt) {
  ostrel_account::testing::AccountApp t;
  auto& clock = t.app.state<RelationshipSyncState>().last_sweep;
  auto accepted = [&] {
    std::lock_guard guard(clock.lock);
    return clock.last_accepted;
  };
  sweep_soon(t.app, std::chrono::seconds(60));
  const auto first = accepted();
  ASSERT_TRUE(first);
  sweep_soon(t.app, std::chrono::seconds(3));
  EXPECT_EQ(accepted(), first);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  after_scan(t.app);
  ASSERT_TRUE(accepted());
  EXPECT_GT(*accepted(), *first);
}

}  // namespace
}  // namespace ostrel::instagram_relationships_sync
