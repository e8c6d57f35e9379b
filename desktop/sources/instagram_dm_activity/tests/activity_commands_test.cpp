#include "desktop/sources/instagram_dm_activity/activity_commands.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/sources/instagram/tests/instagram_app.h"
#include "desktop/sources/instagram_dm_activity/activity_gate.h"
#include "desktop/sources/interaction_sync/interaction_sync_state.h"

namespace ostrel::instagram_dm_activity {
namespace {

namespace fs = std::filesystem;
using instagram::testing::kOwner;
using json::Json;

double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct ActivityCommandsTest : instagram::testing::ConnectedInstagram {
  source_access::SourceAccess& access() { return t.app.state<source_access::SourceAccess>(); }
  interaction_sync::InteractionSyncState& sync() { return t.app.state<interaction_sync::InteractionSyncState>(); }
  // A worker cache with these metadata rows.
  void cache(const std::string& rows) {
    const std::string line = "/usr/bin/sqlite3 '" + (root / "cache.sqlite").string() +
                             "' \"CREATE TABLE IF NOT EXISTS metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);" +
                             rows + "\"";
    ASSERT_EQ(std::system(line.c_str()), 0);
  }
  Json sync_now() { return t.run(instagram_interaction_sync_now(t.app, kOwner)).value(); }
};

TEST_F(ActivityCommandsTest, SyncNowAsksForAReadOnlyWhenReady) {
  EXPECT_EQ(sync_now(), (Json{{"state", "inbox_disabled"}, {"reason", nullptr}, {"retryAt", nullptr}}));
  EXPECT_TRUE(sync().wake.exchange(false)) << "the sync is woken whatever the answer";
  EXPECT_FALSE(sync().force);

  cache("INSERT INTO metadata VALUES ('inboxEnabled', '1');");
  instagram::testing::write_file(root / kContactSyncFileName, "1");
  access().restore_instagram("someone-else", false, false);  // the folder is read again
  const double four_minutes_ago = wall_now() - 240;
  cache("INSERT INTO metadata VALUES ('dm-activity-checked', '" + std::to_string(four_minutes_ago) + "');");
  auto cooling = sync_now();
  EXPECT_EQ(cooling["state"], "cooldown");
  EXPECT_NEAR(cooling["retryAt"].get<double>(), four_minutes_ago + 600, 2);
  EXPECT_FALSE(sync().force);

  cache("UPDATE metadata SET value = '" + std::to_string(wall_now() - 720) + "' WHERE key = 'dm-activity-checked';");
  EXPECT_EQ(sync_now(), (Json{{"state", "started"}}));
  ASSERT_TRUE(sync().force);
  EXPECT_EQ(sync().force->owner, kOwner);

  instagram::testing::write_file(root / "automatic-scans-paused", "1");
  EXPECT_EQ(sync_now()["state"], "scans_paused");
  EXPECT_EQ(t.run(instagram_interaction_sync_now(t.app, "someone-else")).error(),
            ostrel_account::kAccountChangedText);
}

TEST_F(ActivityCommandsTest, ViewStatusNamesThePauseAndTheConnection) {
  auto plain = t.run(instagram_inbox_view_status(t.app, kOwner)).value();
  EXPECT_EQ(plain, (Json{{"owner", kOwner}, {"inboxEnabled", false}, {"connected", true}, {"pause", nullptr}}));
  const double two_days = wall_now() + 2 * 86'400;
  cache("INSERT INTO metadata VALUES ('ig-pause-until', '" + std::to_string(two_days) +
        "'); INSERT INTO metadata VALUES ('ig-pause-code', 'ChallengeRequired');");
  ASSERT_TRUE(instagram::session_store(t.app)->remove(kOwner, root));
  auto paused = t.run(instagram_inbox_view_status(t.app, kOwner)).value();
  EXPECT_EQ(paused["connected"], false);
  EXPECT_EQ(paused["pause"]["reason"], "challenge");
  EXPECT_NEAR(paused["pause"]["retryAt"].get<double>(), two_days, 2);
}

TEST_F(ActivityCommandsTest, ContactUpdatesNeedTheInboxAndFollowTheFlagFile) {
  EXPECT_EQ(t.run(instagram_interaction_sync_set(t.app, kOwner, true)).error(), kInboxFirstText);
  EXPECT_FALSE(fs::exists(root / kContactSyncFileName));
  ASSERT_TRUE(access().set_instagram_inbox(kOwner, true));
  sync().wake.store(false);
  EXPECT_EQ(t.run(instagram_interaction_sync_set(t.app, kOwner, true)).value(),
            (Json{{"owner", kOwner}, {"enabled", true}}));
  EXPECT_EQ(instagram::testing::read_file(root / kContactSyncFileName), "1");
  EXPECT_TRUE(sync().wake.exchange(false));
  EXPECT_TRUE(t.run(instagram_interaction_sync_set(t.app, kOwner, true)));
  EXPECT_FALSE(sync().wake.load()) << "turning them on twice wakes the sync once";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(t.run(instagram_interaction_sync_set(t.app, kOwner, false)).value()["enabled"], false);
    EXPECT_FALSE(fs::exists(root / kContactSyncFileName));
  }
}

}  // namespace
}  // namespace ostrel::instagram_dm_activity
