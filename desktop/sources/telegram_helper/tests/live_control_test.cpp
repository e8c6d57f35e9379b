// Whether the live link runs: the live switch command, the access mode and
// the automatic start, against the scripted helper.
#include "desktop/sources/telegram_helper/tests/live_fixture.h"

#include "desktop/sources/telegram/access.h"
#include "desktop/sources/telegram/telegram_state.h"
#include "desktop/sources/telegram_helper/live_control.h"

namespace {

using namespace ostrel::telegram_helper;
using namespace ostrel::telegram_helper::testing;
using ostrel::json::Json;
using namespace std::chrono_literals;
namespace hs = ostrel::helper_supervisor;

struct ControlApp : LiveApp {
  ControlApp() {
    sign_in();
    scenario({hello(), connected()});
  }
  void bind() { ASSERT_TRUE(hs::write_binding(folder, account_hash("12345"))); }
  void autostart() { account.run(autostart_round(app)); }
  bool running() { return state.slot.mode_of(kOwner) == hs::Mode::Start; }
  void readable(bool on) {
    app.state<ostrel::source_access::SourceAccess>().set_mode("telegram", on ? "read_only" : "off");
  }
};

TEST(TelegramLiveSwitch, OnChecksAccessAndStartsOnlyASignedInFolder) {
  ControlApp t;
  t.readable(false);
  EXPECT_EQ(t.invoke("telegram_live_set_enabled", {{"enabled", true}}).error, "Set Telegram to Read only first");
  EXPECT_FALSE(fs::exists(t.folder / kLiveSwitch));
  t.readable(true);

  // No binding: nothing starts; the label says what is missing.
  auto on = t.invoke("telegram_live_set_enabled", {{"enabled", true}});
  ASSERT_TRUE(on.value) << on.error;
  EXPECT_EQ((*on.value)["enabled"], true);
  EXPECT_EQ((*on.value)["state"], "stopped");
  EXPECT_TRUE(t.state.slot.idle());
  delete_credentials(t.app, kOwner);
  EXPECT_EQ((*t.invoke("telegram_live_set_enabled", {{"enabled", true}}).value)["state"], "credentials_missing");
  ASSERT_TRUE(save_credentials(t.app, kOwner, 12345, kApiHash));

  // Signed in: a live run starts.
  t.bind();
  ASSERT_TRUE(t.invoke("telegram_live_set_enabled", {{"enabled", true}}).value);
  EXPECT_TRUE(t.running());

  // Off stops it whatever the access mode, with the send switch.
  ASSERT_TRUE(set_send_switch(t.folder, true));
  t.readable(false);
  auto off = t.invoke("telegram_live_set_enabled", {{"enabled", false}});
  ASSERT_TRUE(off.value) << off.error;
  EXPECT_EQ((*off.value)["state"], "off");
  EXPECT_EQ((*off.value)["enabled"], false);
  EXPECT_FALSE(fs::exists(t.folder / kSendSwitch));
  EXPECT_FALSE(t.state.gate->load());
  EXPECT_TRUE(LiveApp::wait_until([&] { return t.state.slot.idle(); }, 5s));
}

TEST(TelegramAccess, AnyModeButReadOnlyStopsTheLinkAndEverySendSwitch) {
  ControlApp t;
  t.bind();
  ASSERT_TRUE(set_switch(t.folder, kLiveSwitch, true));
  ASSERT_TRUE(set_send_switch(t.folder, true));
  // A second owner's folder, and a link in the live folder that points at a
  // folder outside it: only real folders are touched.
  fs::path other = t.folder.parent_path() / "0123456789abcdef0123456789abcdef";
  fs::create_directories(other);
  std::ofstream(other / kSendSwitch) << "x";
  fs::path outside = t.root.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / kSendSwitch) << "x";
  fs::create_directory_symlink(outside, t.folder.parent_path() / "linked");

  ASSERT_EQ(t.start(Mode::Start), std::nullopt);
  auto& shared = t.app.state<ostrel::telegram::TelegramState>();
  auto cancels = shared.access_generation->load();
  ostrel::telegram::telegram_set_access(t.app, "read_only");
  EXPECT_TRUE(shared.read_only.load());
  EXPECT_TRUE(t.running());
  EXPECT_EQ(shared.access_generation->load(), cancels);

  ostrel::telegram::telegram_set_access(t.app, "interact");
  EXPECT_EQ(t.app.state<ostrel::source_access::SourceAccess>().mode("telegram"), ostrel::source_access::Mode::Off);
  EXPECT_FALSE(shared.read_only.load());
  EXPECT_EQ(shared.access_generation->load(), cancels + 1);
  EXPECT_FALSE(t.state.gate->load());
  EXPECT_FALSE(fs::exists(t.folder / kSendSwitch));
  EXPECT_FALSE(fs::exists(other / kSendSwitch));
  EXPECT_TRUE(fs::exists(outside / kSendSwitch));
  EXPECT_TRUE(fs::exists(t.folder / kLiveSwitch));
  EXPECT_TRUE(LiveApp::wait_until([&] { return t.state.slot.idle(); }, 5s));
}

TEST(TelegramAutostart, StartsOncePerOwnerAndGenerationWhenSwitchedOnAndSignedIn) {
  ControlApp t;
  t.state.gate->store(false);
  t.autostart();  // no binding, no switch
  EXPECT_TRUE(t.state.slot.idle());
  t.bind();
  t.autostart();  // switch off
  EXPECT_TRUE(t.state.slot.idle());
  ASSERT_TRUE(set_switch(t.folder, kLiveSwitch, true));

  // A refusal clears the gate, shows itself and is tried again next round.
  t.archive.reset();
  t.autostart();
  EXPECT_EQ(label(t.app), "archive_not_ready");
  EXPECT_FALSE(t.state.gate->load());
  t.archive = 1'600'000'000;
  t.autostart();
  EXPECT_TRUE(t.running());
  EXPECT_TRUE(t.state.gate->load());

  // Once started, an ended run is not started again for the same generation.
  t.state.slot.stop_if();
  ASSERT_TRUE(LiveApp::wait_until([&] { return t.state.slot.idle(); }, 5s));
  t.autostart();
  EXPECT_TRUE(t.state.slot.idle());
}

TEST(TelegramAutostart, NeverReplacesARunClaimedWhileItChecked) {
  ControlApp t;
  t.bind();
  ASSERT_TRUE(set_switch(t.folder, kLiveSwitch, true));
  t.scenario({hello(), wait_for("never"), {{"ignore_stop", true}}});
  // While the automatic start asks for the archive, a sign-in claims the
  // slot: the automatic start must leave it and its gate alone.
  t.before_live = [&] {
    t.before_live = nullptr;
    auto [s, sr] = ostrel::channel::bounded<hs::SendRequest>(1);
    auto [i, ir] = ostrel::channel::bounded<Json>(1);
    ASSERT_TRUE(t.state.slot.claim(kOwner, hs::Mode::Login, false, std::move(s), std::move(i)));
  };
  t.autostart();
  EXPECT_EQ(t.state.slot.mode_of(kOwner), hs::Mode::Login);
  EXPECT_TRUE(t.state.gate->load());
  EXPECT_NE(label(t.app), "busy");
  t.state.slot.stop_if();
}

}  // namespace
