// The auto-reply commands against the real worker: id checks before any
// owner check, status and settings, send-now and cancel with their events,
// the tick's owner check, gate and quiet answer, and the notification
// Cancel under the latest tick's owner.
#include "desktop/replies/auto_reply/commands.h"

#include <gtest/gtest.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/replies/auto_reply/app_driver.h"
#include "desktop/replies/auto_reply/auto_reply.h"
#include "desktop/replies/auto_reply/pause.h"
#include "desktop/replies/auto_reply/state.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "testing/fake_account_service.h"
#include "testing/temp_folder.h"

namespace ostrel::auto_reply {
namespace {

using json::Json;

constexpr char kOwner[] = "owner-1";
const std::string kHyphens(36, '-');

struct CommandApp {
  ostrel::testing::FakeAccountService service;
  ostrel::testing::TempFolder data{"auto-reply-commands"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), local_store::testing::bin_dir()};

  void sign_in() {
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                                 {"desktop.session"}, ostrel_account::now() + 3600));
  }
  std::size_t changes() {
    std::size_t n = 0;
    for (auto& e : t.shell.events()) n += e.event == kAutoReplyChangedEvent;
    return n;
  }
  std::string error_of(const JsonResult& r) { return r ? std::string("ok") : r.error(); }
};

TEST(AutoReplyCommands, MalformedIdsAreRefusedBeforeTheOwnerCheck) {
  CommandApp c;  // nobody signed in
  for (std::string id : {std::string(35, 'a'), std::string(37, 'a'), std::string(35, 'a') + "g"}) {
    EXPECT_EQ(c.error_of(c.t.run(auto_reply_edit(c.t.app, kOwner, id, "hi"))), kEditText) << id;
    EXPECT_EQ(c.error_of(c.t.run(auto_reply_cancel(c.t.app, kOwner, id))), kChooseReply) << id;
    EXPECT_EQ(c.error_of(c.t.run(mission_cancel(c.t.app, kOwner, id))), kChooseMission) << id;
    EXPECT_EQ(c.error_of(c.t.run(auto_reply_send_now(c.t.app, kOwner, id))), kChooseReply) << id;
  }
  const std::string upper = "ABCDEF00-0000-4000-8000-000000000000";
  EXPECT_TRUE(well_formed_id(upper));
  EXPECT_TRUE(well_formed_id(kHyphens));
  EXPECT_EQ(c.error_of(c.t.run(auto_reply_edit(c.t.app, kOwner, upper, " \n "))), kEditText);
  EXPECT_EQ(c.error_of(c.t.run(auto_reply_edit(c.t.app, kOwner, upper, " " + std::string(2'200, 'a')))), kEditText);
  EXPECT_EQ(c.error_of(c.t.run(auto_reply_edit(c.t.app, kOwner, upper, std::string(2'200, 'a')))),
            ostrel_account::kSignInFirstText);
  EXPECT_EQ(c.error_of(c.t.run(desktop_calendar_action(c.t.app, kOwner, "nope"))), ostrel_account::kSignInFirstText);
  EXPECT_EQ(c.changes(), 0u);
}

TEST(AutoReplyCommands, StatusAndSettings) {
  CommandApp c;
  c.sign_in();
  auto status = c.t.run(auto_reply_status(c.t.app, kOwner));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["settings"], (Json{{"enabled", false}, {"delayMinutes", 5}, {"dailyCap", 10},
                                         {"quietStart", 1380}, {"quietEnd", 480}, {"signature", true}}));
  EXPECT_EQ((*status)["paused"], false);
  EXPECT_EQ((*status)["canSend"], false);
  EXPECT_EQ((*status)["canRead"], false);
  EXPECT_EQ(c.changes(), 0u);

  auto on = c.t.run(auto_reply_configure(c.t.app, kOwner, SettingsChange{.enabled = true}));
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ((*on)["settings"]["enabled"], true);
  EXPECT_EQ((*on)["settings"]["delayMinutes"], 5);
  EXPECT_EQ(c.changes(), 1u);

  for (SettingsChange bad : {SettingsChange{.delay_minutes = 0}, SettingsChange{.delay_minutes = 61},
                             SettingsChange{.enabled = false, .daily_cap = 51},
                             SettingsChange{.quiet_start = 1440}}) {
    EXPECT_EQ(c.error_of(c.t.run(auto_reply_configure(c.t.app, kOwner, bad))), kSettingNotSaved);
  }
  EXPECT_EQ(c.error_of(c.t.run(auto_reply_configure(c.t.app, "owner-2", SettingsChange{.enabled = false}))),
            kSettingNotSaved);
  auto after = c.t.run(auto_reply_status(c.t.app, kOwner));
  EXPECT_EQ((*after)["settings"]["enabled"], true);

  set_paused(c.t.app, true);
  EXPECT_EQ((*c.t.run(auto_reply_status(c.t.app, kOwner)))["paused"], true);

  EXPECT_EQ(c.error_of(c.t.run(auto_reply_set_person(c.t.app, kOwner, "c-404", "Nobody", true))), kPersonOnFailed);
}

TEST(AutoReplyCommands, SendNowAndCancelOfNothingHeldStillSucceedOnce) {
  CommandApp c;
  c.sign_in();
  const std::size_t before = c.changes();
  auto now = c.t.run(auto_reply_send_now(c.t.app, kOwner, kHyphens));
  ASSERT_TRUE(now) << now.error();
  EXPECT_EQ((*now)["changed"], false);
  EXPECT_EQ((*now)["item"], nullptr);
  EXPECT_EQ(c.changes(), before + 1);
  auto cancel = c.t.run(auto_reply_cancel(c.t.app, kOwner, kHyphens));
  ASSERT_TRUE(cancel) << cancel.error();
  EXPECT_EQ(c.changes(), before + 2);
}

TEST(AutoReplyCommands, TickChecksTheOwnerTakesTheGateAndStaysQuietWhenIdle) {
  {
    CommandApp signed_out;
    EXPECT_EQ(signed_out.error_of(signed_out.t.run(
                  auto_reply_tick(signed_out.t.app, {kOwner, "codex", std::nullopt, std::nullopt}))),
              ostrel_account::kSignInFirstText);
    EXPECT_FALSE(recorded_owner(signed_out.t.app));
  }
  CommandApp c;
  c.sign_in();
  auto idle = c.t.run(auto_reply_tick(c.t.app, {kOwner, "codex", "", std::nullopt}));
  ASSERT_TRUE(idle) << idle.error();
  EXPECT_EQ(*idle, (Json{{"owner", kOwner}, {"sent", 0}, {"held", 0}, {"needsYou", 0}, {"resolved", 0},
                         {"drafted", false}, {"shadowed", 0}}));
  EXPECT_EQ(c.changes(), 0u);
  EXPECT_EQ(recorded_owner(c.t.app), kOwner);

  auto& gate = c.t.app.state<AutoReplyState>().tick_gate;
  ASSERT_TRUE(gate.try_lock());
  {
    app::AsyncLock::Guard held(&gate);
    auto busy = c.t.run(auto_reply_tick(c.t.app, {kOwner, "codex", std::nullopt, std::nullopt}));
    ASSERT_TRUE(busy);
    EXPECT_EQ(*busy, (Json{{"owner", kOwner}, {"busy", true}}));
  }
  EXPECT_TRUE(c.t.run(auto_reply_tick(c.t.app, {kOwner, "codex", std::nullopt, std::nullopt})));
}

TEST(AutoReplyCommands, NotificationCancelRunsUnderTheRecordedOwner) {
  CommandApp c;
  c.sign_in();
  record_owner(c.t.app, kOwner);
  c.t.run(notification_action(c.t.app, kHyphens, recorded_owner(c.t.app)));
  EXPECT_EQ(c.changes(), 1u);
}

boost::asio::awaitable<Result<void>> prepare_fails(const AppDriver&, Item) {
  co_return std::unexpected(std::string("Messages cannot be opened"));
}
boost::asio::awaitable<Result<void>> prepare_works(const AppDriver&, Item) { co_return Result<void>{}; }
boost::asio::awaitable<Result<Json>> confirm_answers(const AppDriver&, std::string) {
  co_return Json{{"state", "handed_off"}};
}
boost::asio::awaitable<Result<Json>> confirm_fails(const AppDriver&, std::string) {
  co_return std::unexpected(std::string("Messages cannot be opened"));
}

TEST(AutoReplyCommands, TheSendStepTurnsEveryEndIntoAnOutcome) {
  CommandApp c;
  c.sign_in();
  AppDriver driver(c.t.app, kOwner, "codex", std::nullopt, std::nullopt,
                   ostrel_account::account_generation(c.t.app));
  Item item;
  item.id = "00000000-0000-4000-8000-000000000001";
  item.peer = "+15551234567";
  item.text = "hi";
  EXPECT_EQ(c.t.run(driver.send(item)), "not_started");  // nothing wired
  set_seams(AppSeams{.prepare = prepare_fails, .confirm = confirm_answers});
  EXPECT_EQ(c.t.run(driver.send(item)), "not_started");
  set_seams(AppSeams{.prepare = prepare_works, .confirm = confirm_answers});
  EXPECT_EQ(c.t.run(driver.send(item)), "handed_off");
  set_seams(AppSeams{.prepare = prepare_works, .confirm = confirm_fails});
  EXPECT_EQ(c.t.run(driver.send(item)), "unknown");  // no ledger record to show it was never claimed
  set_seams(AppSeams{});
}

TEST(AutoReplyCommands, FailureKeysAreBoundedAt501) {
  AutoReplyState state;
  for (int i = 0; i < 500; ++i) remember(state, "k" + std::to_string(i));
  remember(state, "k500");
  EXPECT_EQ(state.failures.size(), 501u);
  remember(state, "new");
  EXPECT_EQ(state.failures, std::set<std::string>{"new"});
}

}  // namespace
}  // namespace ostrel::auto_reply
