// The message-activity read against the real worker script in the stand-in
// virtual environment, and the owner's access entry.
#include "desktop/sources/instagram_dm_activity/activity_read.h"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/account/owner_guard.h"
#include "desktop/sources/instagram/worker_run.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/refresh_spacing.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/sources/instagram/tests/instagram_app.h"
#include "desktop/sources/interaction_sync/interaction_sync_state.h"

namespace ostrel::instagram_dm_activity {
namespace {

namespace fs = std::filesystem;
using instagram::testing::kOwner;
using json::Json;
using namespace std::chrono_literals;

const Json kAccount = instagram::testing::stand_in_account();

std::string describe(const ReadOutcome& outcome) {
  if (auto* rows = std::get_if<outcome::Rows>(&outcome)) return "rows " + json::dump(rows->snapshot).substr(0, 40);
  if (auto* wait = std::get_if<outcome::NotDue>(&outcome)) return "not due " + std::to_string(wait->wait.count());
  if (auto* held = std::get_if<outcome::Held>(&outcome)) {
    return "held " + held->code + " " + std::to_string(static_cast<long long>(held->wait.count()));
  }
  return "unavailable " + std::get<outcome::Unavailable>(outcome).reason;
}

struct ActivityReadTest : instagram::testing::ConnectedInstagram {
  source_access::SourceAccess& access() { return t.app.state<source_access::SourceAccess>(); }
  void sync_on() { ASSERT_TRUE(access().restore_instagram(kOwner, true, true)); }
  void worker(const std::string& action) {
    instagram::WorkerCommand command = instagram::command(t.base() / instagram::kVenvPython);
    auto script = instagram::write_script(t.base()).value();
    command.args.insert(command.args.end(), {script.string(), "--root", root.string(), "--action", action});
    ASSERT_EQ(t.run(instagram::run(t.app, std::move(command), 60)).value().status, 0);
  }
  std::string read(bool forced = false) {
    return describe(t.run(instagram_dm_activity::read(t.app, kOwner, ostrel_account::account_generation(t.app),
                                                      forced)));
  }
};

TEST_F(ActivityReadTest, HoldsBeforeAnyRun) {
  EXPECT_EQ(read(), "unavailable ACCESS_OFF");
  sync_on();
  instagram::testing::write_file(root / "automatic-scans-paused", "1");
  EXPECT_EQ(read(), "held instagram_paused 3600");
  fs::remove(root / "automatic-scans-paused");
  {
    auto& refreshes = t.state().refreshes;
    refreshes.deadlines[instagram::relationships_key(kOwner)] = instagram::RefreshClock::now() + 600s;
  }
  EXPECT_EQ(read().substr(0, 24), "held instagram_paused 59");
  t.state().refreshes.deadlines.clear();
  ASSERT_TRUE(instagram::session_store(t.app)->remove(kOwner, root));
  EXPECT_EQ(read(), "held instagram_disconnected 900");
  EXPECT_TRUE(venv->requests().empty());
}

TEST_F(ActivityReadTest, ASkipTurnsTheInboxAndTheContactUpdatesOff) {
  sync_on();
  instagram::testing::write_file(root / kContactSyncFileName, "1");
  venv->scenario(Json{{"account", kAccount}});
  EXPECT_EQ(read(), "held inbox_disabled 900");
  EXPECT_FALSE(access().instagram_inbox(kOwner));
  EXPECT_FALSE(fs::exists(root / kContactSyncFileName));
  EXPECT_TRUE(t.app.state<interaction_sync::InteractionSyncState>().wake.load());
}

TEST_F(ActivityReadTest, AChallengeHoldsADayAndSyncNowWaitsForIt) {
  sync_on();
  worker("inbox_enable");
  venv->scenario(Json{{"account", kAccount}, {"errors", {{"direct_v2/inbox/", "ChallengeRequired"}}}});
  EXPECT_EQ(read(true), "held instagram_paused 86400");
  auto force = t.run(force_status(t.app, kOwner)).value();
  EXPECT_EQ(force.state, "paused");
  EXPECT_EQ(force.reason, "challenge");
  EXPECT_NEAR(static_cast<double>(*force.retry_at), std::chrono::duration<double>(
      std::chrono::system_clock::now().time_since_epoch()).count() + 86'400, 120);
}

TEST_F(ActivityReadTest, AnActivityReadSavesTheRoutesAndThenTheSnapshot) {
  sync_on();
  worker("inbox_enable");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  auto thread = [&](const char* id, const char* other) {
    return Json{{"id", id},
                {"users", Json::array({{{"pk", other}, {"username", std::string("user_") + other}}})},
                {"last_activity_at", now - 100},
                {"messages", Json::array({{{"user_id", other}, {"timestamp", now - 100}}})}};
  };
  venv->scenario(Json{{"account", kAccount},
                      {"inbox_pages", {{"", {{"threads", Json::array({thread("1", "7"), thread("2", "8"),
                                                                       thread("3", "8")})}}}}}});
  // No local store runs here: the snapshot is refused at the very end.
  const std::string outcome = read(true);
  EXPECT_TRUE(outcome.starts_with("unavailable ")) << outcome;
  EXPECT_EQ(json::parse_strict(instagram::testing::read_file(root / "dm-routes.json")).value(),
            (Json{{"account", "42"}, {"ambiguous", {"8"}}, {"threads", {{"7", "1"}}}}));
  // The owner's next "Sync now" waits out its ten minutes.
  auto force = t.run(force_status(t.app, kOwner)).value();
  EXPECT_EQ(force.state, "cooldown");
  EXPECT_EQ(read(true).substr(0, 10), "not due 59");
}

TEST_F(ActivityReadTest, TheEntryIsRestoredFromTheFolderOnce) {
  worker("inbox_enable");
  instagram::testing::write_file(root / kContactSyncFileName, "1");
  ASSERT_TRUE(ensure_restored(t.app, kOwner));
  auto entry = access().instagram_entry().value();
  EXPECT_TRUE(entry.inbox && entry.sync);
  worker("inbox_disable");
  ASSERT_TRUE(ensure_restored(t.app, kOwner));
  EXPECT_TRUE(access().instagram_entry()->inbox) << "an entry of this owner stays as it is";
  observe_inbox(t.app, kOwner, true);
  EXPECT_TRUE(access().instagram_sync(kOwner)) << "the inbox on never turns sync on by itself";
  ASSERT_TRUE(access().restore_instagram("someone-else", true, true));
  ASSERT_TRUE(ensure_restored(t.app, kOwner));
  EXPECT_FALSE(access().instagram_entry()->inbox) << "another owner's entry gives way to the folder";
  EXPECT_FALSE(access().instagram_sync(kOwner));
}

TEST_F(ActivityReadTest, StoppingWhileTheLockIsBusyEndsTheWait) {
  sync_on();
  ASSERT_TRUE(t.state().operation.try_lock());
  app::AsyncLock::Guard busy(&t.state().operation);
  auto running = boost::asio::co_spawn(
      t.core->runtime.executor(),
      instagram_dm_activity::read(t.app, kOwner, ostrel_account::account_generation(t.app), false),
      boost::asio::use_future);
  std::this_thread::sleep_for(100ms);
  t.app.state<interaction_sync::InteractionSyncState>().stop.store(true);
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(describe(running.get()), "unavailable Cancelled");
}

}  // namespace
}  // namespace ostrel::instagram_dm_activity
