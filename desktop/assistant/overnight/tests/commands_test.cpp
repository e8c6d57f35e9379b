// The overnight commands through the command table against the real worker:
// the status, saving the settings with the timer, the wake option, the
// page's report with the pending run, run now, and the pass-through
// commands; every command refuses an owner who is not signed in.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/assistant/overnight/page_report.h"
#include "desktop/assistant/overnight/run.h"
#include "desktop/assistant/overnight/run_state.h"
#include "desktop/assistant/overnight/schedule.h"
#include "desktop/assistant/overnight/tests/overnight_fixture.h"

namespace ostrel::overnight {
namespace {

using namespace testing;

const Json kOwnerArgs = {{"expectedOwner", kOwner}};

Json save_args(Json update) { return {{"expectedOwner", kOwner}, {"update", std::move(update)}}; }

// Waits, within a generous limit, until no run is active.
bool run_over(OvernightApp& a) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (a.t.app.state<OvernightState>().run_active.load() || a.t.app.state<OvernightState>().run_requested.load()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(OvernightCommands, StatusOfAFreshStoreShowsTheDefaults) {
  OvernightApp a;
  a.set_clock(utc(2026, 12, 19, 2, 59, 59));
  auto status = a.invoke("overnight_status", kOwnerArgs);
  ASSERT_TRUE(status.value) << status.error;
  const Json& s = *status.value;
  EXPECT_EQ(s["settings"]["enabled"], false);
  EXPECT_EQ(s["running"], false);
  EXPECT_TRUE(s["progress"].is_null());
  EXPECT_EQ(s["scheduled"], false);
  EXPECT_EQ(s["wakeScheduled"], false);
  EXPECT_EQ(s["next"], "2026-12-19T03:00");
  EXPECT_EQ(s["preferredModels"], Json::array({"gemma4:12b", "qwen3.5:9b"}));
  EXPECT_TRUE(s["runs"].is_array());

  a.set_clock(utc(2026, 12, 19, 3, 0, 0));
  set_progress(a.t.app, "owner-2", Json{{"stage", "starting"}});
  status = a.invoke("overnight_status", kOwnerArgs);
  EXPECT_EQ((*status.value)["next"], "2026-12-20T03:00");
  EXPECT_TRUE((*status.value)["progress"].is_null());
  set_progress(a.t.app, kOwner, Json{{"stage", "reading"}, {"owner", "someone"}});
  status = a.invoke("overnight_status", kOwnerArgs);
  EXPECT_EQ((*status.value)["progress"], (Json{{"owner", kOwner}, {"stage", "reading"}}));
}

TEST(OvernightCommands, EveryCommandChecksTheOwnerFirst) {
  const std::pair<const char*, Json> calls[] = {
      {"overnight_status", {}},
      {"overnight_save_settings", {{"update", {{"enabled", true}}}}},
      {"overnight_set_wake", {{"enabled", false}}},
      {"overnight_page_ready", {{"photos", true}}},
      {"overnight_run_now", {}},
      {"overnight_digest", {}},
      {"overnight_card", {{"day", "2026-12-19"}, {"card", "c"}, {"state", "done"}}},
      {"overnight_reset_cursors", {}},
  };
  OvernightApp a;
  for (const auto& [command, more] : calls) {
    Json args = more.is_null() ? Json::object() : more;
    args["expectedOwner"] = "owner-2";
    auto answer = a.invoke(command, args);
    EXPECT_EQ(answer.error, "Ostrel account changed") << command;
  }
  EXPECT_TRUE(a.systemctl_calls().empty());
  EXPECT_TRUE(a.t.app.state<OvernightState>().page.value == std::nullopt);
  EXPECT_FALSE(a.t.app.state<OvernightState>().run_active.load());
  EXPECT_TRUE(a.runs().empty());
}

TEST(OvernightCommands, SavingInstallsTheTimerOnlyWhenTheScheduleChanges) {
  OvernightApp a;
  auto saved = a.invoke("overnight_save_settings", save_args({{"enabled", true}, {"hour", 4}}));
  ASSERT_TRUE(saved.value) << saved.error;
  EXPECT_EQ((*saved.value)["scheduled"], true);
  EXPECT_EQ((*saved.value)["settings"]["hour"], 4);
  EXPECT_EQ(a.systemctl_calls().size(), 2u);
  EXPECT_NE(text_of(a.dir.path() / "units" / "app.ostrel.test.overnight.timer").find("OnCalendar=*-*-* 04:00:00"),
            std::string::npos);

  // The same time saved again installs nothing.
  ASSERT_TRUE(a.invoke("overnight_save_settings", save_args({{"hour", 4}, {"minBattery", 40}})).value);
  EXPECT_EQ(a.systemctl_calls().size(), 2u);

  // A missing timer is installed again on an unchanged save.
  std::filesystem::remove(a.dir.path() / "units" / "app.ostrel.test.overnight.timer");
  ASSERT_TRUE(a.invoke("overnight_save_settings", save_args({{"hour", 4}})).value);
  EXPECT_EQ(a.systemctl_calls().size(), 4u);

  ASSERT_TRUE(a.invoke("overnight_save_settings", save_args({{"minute", 30}})).value);
  EXPECT_EQ(a.systemctl_calls().size(), 6u);
  EXPECT_EQ(a.events().size(), 4u);
}

TEST(OvernightCommands, AFailedEnableLeavesNothingSoAnUnchangedSaveInstalls) {
  OvernightApp a;
  std::ofstream(a.dir.path() / "fail-enable");
  auto refused = a.invoke("overnight_save_settings", save_args({{"enabled", true}}));
  EXPECT_EQ(refused.error, schedule::kNotAcceptedText);
  auto status = a.invoke("overnight_status", kOwnerArgs);
  EXPECT_EQ((*status.value)["settings"]["enabled"], true);  // the save stays
  EXPECT_EQ((*status.value)["scheduled"], false);

  std::filesystem::remove(a.dir.path() / "fail-enable");
  auto saved = a.invoke("overnight_save_settings", save_args({{"enabled", true}}));
  ASSERT_TRUE(saved.value) << saved.error;
  EXPECT_EQ((*saved.value)["scheduled"], true);
}

TEST(OvernightCommands, SwitchingOffMidRunCancelsItAndRemovesTheTimer) {
  OvernightApp a;
  ASSERT_TRUE(a.invoke("overnight_save_settings", save_args({{"enabled", true}})).value);
  a.pipeline = OvernightApp::Pipeline::UntilCancelled;
  auto started = a.invoke("overnight_run_now", kOwnerArgs);
  ASSERT_TRUE(started.value) << started.error;
  EXPECT_EQ(*started.value, (Json{{"started", true}}));
  ASSERT_TRUE(appears(a.dir.path() / "inhibit.pid"));
  EXPECT_EQ(a.invoke("overnight_run_now", kOwnerArgs).error, "Overnight is already running");

  auto off = a.invoke("overnight_save_settings", save_args({{"enabled", false}}));
  ASSERT_TRUE(off.value) << off.error;
  EXPECT_EQ((*off.value)["scheduled"], false);
  ASSERT_TRUE(run_over(a));
  ASSERT_EQ(a.pipeline_runs().size(), 1u);
  EXPECT_TRUE(a.pipeline_runs()[0].cancelled);
  auto calls = a.systemctl_calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2], "--user disable --now app.ostrel.test.overnight.timer");
}

TEST(OvernightCommands, TheWakeGoesThroughTheAdministratorPrompt) {
  OvernightApp a;
  EXPECT_EQ(a.invoke("overnight_set_wake", {{"expectedOwner", kOwner}, {"enabled", true}}).error,
            "Turn Ostrel Overnight on first");
  auto off = a.invoke("overnight_set_wake", {{"expectedOwner", kOwner}, {"enabled", false}});
  ASSERT_TRUE(off.value) << off.error;
  EXPECT_EQ((*off.value)["settings"]["wake"], false);
  EXPECT_EQ((*off.value)["wakeAvailable"], true);
  EXPECT_TRUE(a.prompts().empty());  // nothing to remove

  ASSERT_TRUE(a.invoke("overnight_save_settings", save_args({{"enabled", true}, {"hour", 23}, {"minute", 0}})).value);
  auto on = a.invoke("overnight_set_wake", {{"expectedOwner", kOwner}, {"enabled", true}});
  ASSERT_TRUE(on.value) << on.error;
  EXPECT_EQ((*on.value)["settings"]["wake"], true);
  EXPECT_EQ((*on.value)["wakeScheduled"], true);
  EXPECT_NE(text_of(a.wake_timer()).find("OnCalendar=*-*-* 22:58:00\nWakeSystem=true\n"), std::string::npos);

  // A dismissed prompt changes nothing and says so.
  std::ofstream(a.dir.path() / "dismiss");
  EXPECT_EQ(a.invoke("overnight_set_wake", {{"expectedOwner", kOwner}, {"enabled", false}}).error,
            schedule::kWakeNotChangedText);
  EXPECT_TRUE(std::filesystem::exists(a.wake_timer()));
  EXPECT_EQ(a.store({{"command", "overnight_settings"}, {"update", nullptr}, {"now", a.now_seconds()}})->at("settings")["wake"],
            true);
  std::filesystem::remove(a.dir.path() / "dismiss");

  // Switching the job off removes the wake with the timer and clears the option.
  auto saved = a.invoke("overnight_save_settings", save_args({{"enabled", false}}));
  ASSERT_TRUE(saved.value) << saved.error;
  EXPECT_FALSE(std::filesystem::exists(a.wake_timer()));
  EXPECT_EQ((*saved.value)["settings"]["wake"], false);
  EXPECT_EQ((*saved.value)["wakeScheduled"], false);
  EXPECT_EQ(a.prompts().size(), 3u);
}

TEST(OvernightCommands, WithoutPkexecTheWakeIsUnavailable) {
  OvernightApp a;
  auto limits = std::make_shared<RunServices>(*a.wired);
  limits->limits.pkexec = a.dir.path() / "no-pkexec";
  a.t.app.state<OvernightState>().services = limits;
  ASSERT_TRUE(a.invoke("overnight_save_settings", save_args({{"enabled", true}})).value);
  auto status = a.invoke("overnight_status", kOwnerArgs);
  ASSERT_TRUE(status.value) << status.error;
  EXPECT_EQ((*status.value)["wakeAvailable"], false);
  EXPECT_EQ(a.invoke("overnight_set_wake", {{"expectedOwner", kOwner}, {"enabled", true}}).error,
            schedule::kWakeUnavailableText);
  EXPECT_EQ(a.store({{"command", "overnight_settings"}, {"update", nullptr}, {"now", a.now_seconds()}})->at("settings")["wake"],
            false);
}

TEST(OvernightCommands, ThePageReportStartsOnePendingScheduledRun) {
  OvernightApp a;
  ASSERT_TRUE(a.invoke("overnight_save_settings", save_args({{"enabled", true}})).value);
  auto& state = a.t.app.state<OvernightState>();
  // Two requests before the report.
  state.run_requested = true;
  start_pending(a.t.app);
  state.run_requested = true;
  start_pending(a.t.app);
  EXPECT_TRUE(a.pipeline_runs().empty());

  auto ready = a.invoke("overnight_page_ready", {{"expectedOwner", kOwner}, {"photos", true}});
  ASSERT_TRUE(ready.value) << ready.error;
  EXPECT_TRUE(ready.value->is_null());
  ASSERT_TRUE(run_over(a));
  ASSERT_EQ(a.pipeline_runs().size(), 1u);
  EXPECT_EQ(a.pipeline_runs()[0].trigger, "scheduled");
  EXPECT_TRUE(a.pipeline_runs()[0].photos);

  // Once taken, the pending run is not started again.
  ASSERT_TRUE(a.invoke("overnight_page_ready", {{"expectedOwner", kOwner}, {"photos", false}}).value);
  ASSERT_TRUE(run_over(a));
  EXPECT_EQ(a.pipeline_runs().size(), 1u);
}

TEST(OvernightCommands, AHeadlessStartNamesTheSignedInOwnerItself) {
  OvernightApp a;
  ASSERT_TRUE(a.invoke("overnight_save_settings", save_args({{"enabled", true}})).value);
  auto& state = a.t.app.state<OvernightState>();
  auto headless_run = [&] {
    // A new process: no page has reported in this one.
    {
      std::lock_guard guard(state.page.lock);
      state.page.value.reset();
    }
    const std::size_t before = a.pipeline_runs().size();
    // Each on a night of its own, so none is taken as already run.
    a.set_clock(a.now_seconds() + 86'400);
    state.run_requested = true;
    name_headless_owner(a.t.app);
    // The run starts on its own task once the owner is named.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (a.pipeline_runs().size() == before && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(run_over(a));
    EXPECT_EQ(a.pipeline_runs().size(), before + 1) << json::dump(a.runs());
    return a.pipeline_runs().back();
  };
  // No page ever reported: no Photos.
  auto first = headless_run();
  EXPECT_EQ(first.trigger, "scheduled");
  EXPECT_FALSE(first.photos);

  // Photos as the page last reported them, kept private in the data folder.
  ASSERT_TRUE(a.invoke("overnight_page_ready", {{"expectedOwner", kOwner}, {"photos", true}}).value);
  auto kept = a.data.path() / kPageReportFile;
  EXPECT_EQ((std::filesystem::status(kept).permissions() & std::filesystem::perms::all), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(headless_run().photos);
  ASSERT_TRUE(a.invoke("overnight_page_ready", {{"expectedOwner", kOwner}, {"photos", false}}).value);
  EXPECT_FALSE(headless_run().photos);

  // A report kept for another owner, or one that does not read, grants nothing.
  for (const char* text : {R"({"owner":"owner-2","photos":true})", R"({"owner":"owner-1","photos":"yes"})", "{"}) {
    std::ofstream(kept, std::ios::trunc) << text;
    EXPECT_FALSE(headless_run().photos) << text;
  }
  EXPECT_EQ(a.pipeline_runs().size(), 6u);
}

TEST(OvernightCommands, DigestCardAndCursorsPassTheWorkersAnswer) {
  OvernightApp a;
  auto digest = a.invoke("overnight_digest", kOwnerArgs);
  ASSERT_TRUE(digest.value) << digest.error;
  EXPECT_TRUE((*digest.value)["digest"].is_null());

  auto card = a.invoke("overnight_card", {{"expectedOwner", kOwner}, {"day", "2026-12-19"}, {"card", "c-1"}, {"state", "done"}});
  EXPECT_FALSE(card.value);
  EXPECT_EQ(card.error, local_store::kOperationFailedText);
  EXPECT_TRUE(a.events().empty());

  auto reset = a.invoke("overnight_reset_cursors", kOwnerArgs);
  ASSERT_TRUE(reset.value) << reset.error;
  EXPECT_TRUE(a.events().empty());
}

}  // namespace
}  // namespace ostrel::overnight
