// The settings page's commands: configure's checks and their order, the two
// hot-key slots with their error texts, the status record, the key monitor
// that waits for trust, and the permission requests.
#include "desktop/replies/computer_input/settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "desktop/account/owner_guard.h"
#include "desktop/replies/computer_input/quick_ask.h"
#include "desktop/replies/computer_input/tests/input_fixture.h"

namespace ostrel::computer_input {
namespace {

using json::Json;
using testing::InputApp;
using testing::kOwner;

ConfigureRequest valid() {
  return {kOwner, true, "control_option_space", true, "double_tap", "right_control", "command_shift_period", "claude",
          std::nullopt, false};
}

struct CheckCase {
  std::string name;
  std::function<void(ConfigureRequest&)> change;
  std::string error;
};

TEST(ComputerInputConfigure, ChecksRunInOrderAndChangeNothing) {
  const CheckCase cases[] = {
      {"unknown shortcut, bad key too", [](auto& r) { r.shortcut = "Option_Space"; r.modifier = "left_command"; },
       kChooseShortcutText},
      {"unknown shortcut with both off",
       [](auto& r) { r.quick_ask = r.ostrel_it = false; r.shortcut = "f13"; }, kChooseShortcutText},
      {"unknown key, bad trigger too", [](auto& r) { r.modifier = "caps_lock"; r.trigger = "x"; }, kChooseKeyText},
      {"unknown trigger", [](auto& r) { r.trigger = "Shortcut"; }, kChooseTriggerText},
      {"unknown Ostrel-it shortcut with it off",
       [](auto& r) { r.ostrel_it = false; r.ostrel_it_shortcut = " option_space"; }, kChooseShortcutText},
      {"same shortcuts, bad runtime too",
       [](auto& r) { r.trigger = "shortcut"; r.ostrel_it_shortcut = r.shortcut; r.runtime_id = "gpt"; },
       kSameShortcutText},
      {"unknown runtime", [](auto& r) { r.runtime_id = "Claude"; }, kChooseAssistantText},
      {"bad model", [](auto& r) { r.model = "gpt 5!"; }, "Choose a model from the list"},
      {"another owner", [](auto& r) { r.expected_owner = "owner-2"; }, ostrel_account::kAccountChangedText},
  };
  for (const auto& c : cases) {
    InputApp a;
    ConfigureRequest request = valid();
    c.change(request);
    auto result = a.run(configure(a.app(), request));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_TRUE(a.bridge->slots.empty()) << c.name;
    EXPECT_FALSE(a.state().settings_copy().owner) << c.name;
  }
}

TEST(ComputerInputConfigure, SameShortcutIsFineWhenOnlyOneHotKeyIsWanted) {
  for (auto change : std::vector<std::function<void(ConfigureRequest&)>>{
           [](auto& r) { r.ostrel_it_shortcut = r.shortcut; },                                      // double tap
           [](auto& r) { r.trigger = "shortcut"; r.ostrel_it_shortcut = r.shortcut; r.quick_ask = false; }}) {
    InputApp a;
    ConfigureRequest request = valid();
    change(request);
    EXPECT_TRUE(a.run(configure(a.app(), request)));
  }
}

TEST(ComputerInputConfigure, RegistersSlotsAndStoresTheirErrors) {
  InputApp a;
  a.bridge->taken.insert({kKeySpace, kControlMask | kOptionMask});
  ConfigureRequest request = valid();
  request.trigger = "shortcut";
  auto status = a.run(configure(a.app(), request));
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["quickAsk"], (Json{{"enabled", true}, {"error", kShortcutTakenText}, {"registered", false}}));
  EXPECT_EQ((*status)["ostrelIt"]["shortcutError"], nullptr);
  EXPECT_FALSE(a.bridge->slots.contains(kQuickAskSlot));
  EXPECT_EQ(a.bridge->slots.at(kOstrelItSlot), std::pair(kKeyPeriod, kCommandMask | kShiftMask));
  EXPECT_FALSE(a.bridge->monitoring);

  request.quick_ask = false;
  request.ostrel_it = false;
  status = a.run(configure(a.app(), request));
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["quickAsk"], (Json{{"enabled", false}, {"error", nullptr}, {"registered", false}}));
  EXPECT_TRUE(a.bridge->slots.empty());
}

TEST(ComputerInputConfigure, StatusRecordHasItsFixedShape) {
  InputApp a;
  a.bridge->screen_granted = false;
  auto status = a.run(configure(a.app(), valid()));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (Json{{"accessibility", true},
                           {"missing", nullptr},
                           {"ostrelIt", {{"enabled", true}, {"listening", true}, {"shortcutError", nullptr},
                                         {"working", false}}},
                           {"quickAsk", {{"enabled", true}, {"error", nullptr}, {"registered", true}}},
                           {"screenRecording", false}}));
  EXPECT_EQ(status->dump().find("\"accessibility\""), 1u);
}

TEST(ComputerInputConfigure, TurningQuickAskOffClosesTheOverlayAndForgetsTheQuestion) {
  InputApp a;
  ASSERT_TRUE(a.t.shell.create_window({.label = kQuickAskLabel}));
  a.state().pending = PendingQuestion{"id-1", std::chrono::steady_clock::now()};
  ConfigureRequest request = valid();
  request.quick_ask = false;
  ASSERT_TRUE(a.run(configure(a.app(), request)));
  EXPECT_FALSE(a.t.shell.has_window(kQuickAskLabel));
  EXPECT_FALSE(a.state().pending);
}

TEST(ComputerInputMonitor, WaitsForTrustThenStartsFromStatus) {
  InputApp a;
  a.bridge->trusted = false;
  auto status = a.run(configure(a.app(), valid()));
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["ostrelIt"]["listening"], false);
  EXPECT_FALSE(a.bridge->monitoring);

  a.bridge->trusted = true;
  EXPECT_EQ(a.run(status_command(a.app()))["ostrelIt"]["listening"], true);
  EXPECT_TRUE(a.bridge->monitoring);
  EXPECT_EQ(a.bridge->monitor_starts, 1);

  // The system ends the running monitor: the status says so at once and
  // the next status read starts it again.
  a.bridge->monitor_lost = true;
  EXPECT_EQ(computer_input::status(a.app())["ostrelIt"]["listening"], false);
  EXPECT_EQ(a.run(status_command(a.app()))["ostrelIt"]["listening"], true);
  EXPECT_EQ(a.bridge->monitor_starts, 2);

  ConfigureRequest request = valid();
  request.trigger = "shortcut";
  ASSERT_TRUE(a.run(configure(a.app(), request)));
  EXPECT_FALSE(a.bridge->monitoring);
}

TEST(ComputerInputMonitor, KeysCountOnlyWhileTheDoubleTapIsTheTrigger) {
  InputApp a;
  const TriggerKey& key = kTriggerKeys[2];
  auto double_tap = [&] {
    int runs = 0;
    const std::uint64_t down = key.own_flag | key.device_bit;
    for (auto [flags, at] : {std::pair{down, 0.0}, {0, 0.1}, {down, 0.2}, {0, 0.3}}) {
      runs += handle_key(a.app(), key.key_code, flags, false, at) ? 1 : 0;
    }
    return runs;
  };
  EXPECT_EQ(double_tap(), 0);  // Ostrel it is off
  ConfigureRequest request = valid();
  request.trigger = "shortcut";
  ASSERT_TRUE(a.run(configure(a.app(), request)));
  EXPECT_EQ(double_tap(), 0);
  ASSERT_TRUE(a.run(configure(a.app(), valid())));
  // One run is started (it ends early here: the test has no cache folder).
  EXPECT_EQ(double_tap(), 1);
}

TEST(ComputerInputRequest, SwitchFirstThenKind) {
  InputApp a;
  EXPECT_EQ(a.run(request_permission(a.app(), "camera")).error(), kTurnOnFirstText);
  ASSERT_TRUE(a.run(configure(a.app(), valid())));
  EXPECT_EQ(a.run(request_permission(a.app(), "camera")).error(), kChoosePermissionText);
  a.bridge->trust_prompts.clear();
  auto status = a.run(request_permission(a.app(), "accessibility"));
  ASSERT_TRUE(status);
  ASSERT_FALSE(a.bridge->trust_prompts.empty());
  EXPECT_TRUE(a.bridge->trust_prompts.front());
  EXPECT_TRUE(a.run(request_permission(a.app(), "screen_recording")));
}

// No system pane grants trust on this desktop: a request opens no settings
// address, and the status says what is missing instead.
TEST(ComputerInputRequest, SaysWhatIsMissingAndOpensNoSettingsAddress) {
  InputApp a;
  ASSERT_TRUE(a.run(configure(a.app(), valid())));
  a.bridge->trusted = false;
  auto status = a.run(request_permission(a.app(), "accessibility"));
  ASSERT_TRUE(status);
  EXPECT_FALSE((*status)["accessibility"].get<bool>());
  EXPECT_EQ((*status)["missing"], "the X server's XTEST and RECORD extensions");
  EXPECT_TRUE(a.run(request_permission(a.app(), "screen_recording")));
  EXPECT_TRUE(a.t.shell.opened_urls().empty());
}

}  // namespace
}  // namespace ostrel::computer_input
