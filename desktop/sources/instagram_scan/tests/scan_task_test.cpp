// The scan against the real worker script in the stand-in virtual
// environment: the application's driver, the task and the commands.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/account/owner_guard.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/refresh_spacing.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/sources/instagram/tests/instagram_app.h"
#include "desktop/sources/instagram_scan/app_driver.h"
#include "desktop/sources/instagram_scan/scan_commands.h"
#include "desktop/sources/instagram_scan/scan_state.h"

namespace ostrel::instagram_scan {
namespace {

namespace fs = std::filesystem;
using instagram::testing::kOwner;
using json::Json;
using namespace std::chrono_literals;

Json account_with_followers() {
  Json account = instagram::testing::stand_in_account();
  account["follower_count"] = 2;
  return account;
}
const Json kAccount = account_with_followers();

Json one_page_each() {
  return Json{{"followers:", {{"users", Json::array({{{"pk", 7}, {"username", "seven"}}})}, {"next", ""}}},
              {"following:", {{"users", Json::array({{{"pk", 8}, {"username", "eight"}}})}, {"next", ""}}}};
}

struct ScanTest : instagram::testing::ConnectedInstagram {
  void SetUp() override {
    ConnectedInstagram::SetUp();
    venv->scenario(Json{{"account", kAccount}, {"pages", one_page_each()}});
  }

  std::unique_ptr<AppDriver> driver() {
    return std::make_unique<AppDriver>(t.app, kOwner, root, t.base(), ostrel_account::account_generation(t.app));
  }
  std::vector<Json> events(std::string_view name) {
    std::vector<Json> found;
    for (const auto& e : t.shell.events()) {
      if (e.event == name) found.push_back(e.payload);
    }
    return found;
  }
  // Moves the lists' last reads two hours back, so that the owner's
  // "Scan now" finds a top-of-list check due while automatic reads wait.
  void age_the_lists() {
    const std::string line =
        "/usr/bin/sqlite3 '" + (root / "cache.sqlite").string() + "' 'UPDATE scans SET fetched = fetched - 7200'";
    ASSERT_EQ(std::system(line.c_str()), 0);
  }
  template <typename Condition>
  bool eventually(Condition condition, std::chrono::seconds budget = 90s) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
};

TEST_F(ScanTest, APageThatCompletesAPassTellsTheInterfaceOnce) {
  auto d = driver();
  auto start = t.run(d->progress()).value();
  EXPECT_FALSE(start.followers.started);
  EXPECT_EQ(*start.followers.next_mode, "rescan");
  auto first = t.run(d->page("followers", false, false)).value();
  EXPECT_TRUE(first.followers.complete);
  EXPECT_EQ(first.followers.count, 1u);
  EXPECT_EQ(*first.followers.expected, 2u);
  EXPECT_EQ(events("ostrel-contacts-changed").size(), 1u);
  EXPECT_EQ(events("ostrel-contacts-changed")[0], (Json{{"owner", kOwner}}));
  // The same list again, with the same completion time: nothing to tell.
  auto again = t.run(d->page("followers", false, false)).value();
  EXPECT_EQ(again.followers.last_completed_at, first.followers.last_completed_at);
  EXPECT_EQ(events("ostrel-contacts-changed").size(), 1u);
  EXPECT_EQ(venv->requests(), (std::vector<std::string>{"accounts/current_user/", "friendships/42/followers/"}));
}

TEST_F(ScanTest, AOneDayFailureHoldsBothListsForEveryReaderOfTheHold) {
  venv->scenario(Json{{"account", kAccount}, {"errors", {{"friendships/42/followers/", "ChallengeRequired"}}}});
  auto d = driver();
  EXPECT_EQ(t.run(d->page("followers", true, false)).error(), "ChallengeRequired");
  const double now = unix_now();
  auto held = t.run(d->progress()).value();
  for (const auto* kind : {&held.followers, &held.following}) {
    ASSERT_TRUE(kind->retry_at);
    EXPECT_NEAR(*kind->retry_at, now + 86'400, 60);
  }
  EXPECT_TRUE(held.throttled);
  EXPECT_EQ(*held.retry_code, "ChallengeRequired");
  // The hold is shared with the other background Instagram readers.
  auto& deadlines = t.state().refreshes.deadlines;
  EXPECT_TRUE(deadlines.contains(instagram::relationships_key(kOwner)));
}

TEST_F(ScanTest, ThePauseFileAbandonsAPageAndTheNextCyclePublishesPaused) {
  venv->scenario(Json{{"account", kAccount}, {"hold", true}, {"pages", one_page_each()}});
  auto d = driver();
  auto running =
      boost::asio::co_spawn(t.core->runtime.executor(), d->page("followers", false, false), boost::asio::use_future);
  ASSERT_TRUE(eventually([&] { return fs::exists(venv->client / "held"); }));
  instagram::testing::write_file(root / kPauseFileName, "1");
  const auto paused_at = std::chrono::steady_clock::now();
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - paused_at, 5s);
  EXPECT_EQ(running.get().error(), kCancelledText);
  EXPECT_FALSE(t.state().refreshes.deadlines.contains(instagram::relationships_key(kOwner)))
      << "an abandoned run is no failure";
  venv->scenario(Json{{"account", kAccount}});
  auto end = t.run(run_session(*d));
  EXPECT_EQ(end.wait.count(), 3'600);
  EXPECT_EQ(status_for(t.app, kOwner)["state"], "paused");
  EXPECT_EQ(events(kStatusEvent).back()["state"], "paused");
}

TEST_F(ScanTest, ScanNowEndsTheIdleWaitAndReadsFollowersThenFollowing) {
  auto seed = driver();
  ASSERT_TRUE(t.run(seed->page("followers", false, false)));
  ASSERT_TRUE(t.run(seed->page("following", false, false)));
  age_the_lists();
  venv->scenario(Json{{"account", kAccount}, {"pages", one_page_each()}});

  auto& state = t.app.state<ScanState>();
  state.first_wait = 0ms;
  spawn(t.app);
  ASSERT_TRUE(eventually([&] {
    const Json status = status_for(t.app, kOwner);
    return status.is_object() && status["state"] == "idle";
  }));
  EXPECT_TRUE(venv->requests().empty()) << "nothing is due for the automatic scan";

  auto reply = t.run(instagram_scan_now(t.app, kOwner, false)).value();
  EXPECT_EQ(reply["state"], "idle") << "the reply is the status from before the request";
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(state.forced.lock);
    return !state.forced.value.has_value();
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  // The owner was checked by the earlier reads: only the two lists are asked for.
  ASSERT_TRUE(eventually([&] { return venv->requests().size() >= 2; }));
  EXPECT_EQ(venv->requests(),
            (std::vector<std::string>{"friendships/42/followers/", "friendships/42/following/"}));
  std::vector<std::string> scanning;
  for (const auto& e : events(kStatusEvent)) {
    if (e["state"] == "scanning" && e["nextAt"].is_null()) scanning.push_back(e["kind"]);
  }
  EXPECT_EQ(scanning, (std::vector<std::string>{"followers", "following"}));
  state.stop.store(true);
}

TEST_F(ScanTest, ScanNowAsksToConfirmAnActivePause) {
  auto& state = t.app.state<ScanState>();
  const double later = unix_now() + 500;
  Json payload{{"owner", kOwner},
               {"state", "backoff"},
               {"progress", {{"followers", {{"retryAt", later}}}, {"following", {{"retryAt", nullptr}}},
                             {"retryAt", later - 100}, {"retryCode", "ChallengeRequired"}}}};
  {
    std::lock_guard lock(state.status.lock);
    state.status.value = PublishedStatus{kOwner, payload};
  }
  instagram::testing::write_file(root / kPauseFileName, "1");
  auto confirm = t.run(instagram_scan_now(t.app, kOwner, false)).value();
  EXPECT_EQ(confirm, (Json{{"confirmRequired", true}, {"retryAt", later}, {"retryCode", "ChallengeRequired"},
                           {"status", payload}}));
  EXPECT_TRUE(fs::exists(root / kPauseFileName)) << "nothing changes until the owner confirms";
  EXPECT_FALSE(state.forced.value);

  EXPECT_EQ(t.run(instagram_scan_now(t.app, kOwner, true)).value(), payload);
  EXPECT_FALSE(fs::exists(root / kPauseFileName));
  ASSERT_TRUE(state.forced.value);
  EXPECT_TRUE(state.forced.value->override_pause);

  EXPECT_FALSE(confirm_needed(payload, false, later + 1));
  EXPECT_EQ(t.run(instagram_scan_now(t.app, "someone-else", true)).error(), ostrel_account::kAccountChangedText);
}

TEST_F(ScanTest, PauseAndResumeKeepTheMarkerFileAndTheStoredState) {
  auto& state = t.app.state<ScanState>();
  EXPECT_TRUE(t.run(instagram_scan_pause(t.app, kOwner, false)).value().is_null()) << "resuming without a file";
  {
    std::lock_guard lock(state.status.lock);
    state.status.value = PublishedStatus{kOwner, Json{{"owner", kOwner}, {"state", "idle"}}};
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(t.run(instagram_scan_pause(t.app, kOwner, true)).value()["state"], "paused");
    EXPECT_EQ(instagram::testing::read_file(root / kPauseFileName), "1");
    EXPECT_EQ(instagram::testing::mode_of(root / kPauseFileName), 0600u);
  }
  EXPECT_TRUE(state.wake.exchange(false));
  EXPECT_EQ(t.run(instagram_scan_pause(t.app, "someone-else", false)).error(), ostrel_account::kAccountChangedText);
  EXPECT_TRUE(fs::exists(root / kPauseFileName));
  EXPECT_FALSE(state.wake.load());
  EXPECT_EQ(t.run(instagram_scan_pause(t.app, kOwner, false)).value()["state"], "idle");
  EXPECT_FALSE(fs::exists(root / kPauseFileName));
  t.sign_out();
  EXPECT_EQ(t.run(instagram_scan_pause(t.app, kOwner, true)).error(), ostrel_account::kSignInFirstText);
}

}  // namespace
}  // namespace ostrel::instagram_scan
