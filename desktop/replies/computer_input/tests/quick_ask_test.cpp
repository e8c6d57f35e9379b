// Quick Ask: the question's limits, one pending question at a time with its
// 900-second rule, the relay events and reports, and the overlay's toggle.
#include "desktop/replies/computer_input/quick_ask.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "desktop/replies/computer_input/tests/input_fixture.h"

namespace ostrel::computer_input {
namespace {

using json::Json;
using testing::InputApp;

struct QuestionCase {
  std::string name;
  std::string text;
  std::optional<std::string> question;  // none: refused
  std::string error = kShortenQuestionText;
};

TEST(QuickAskQuestion, TrimsThenLimitsBytesAndControls) {
  const QuestionCase cases[] = {
      {"4,000 bytes", std::string(4000, 'a'), std::string(4000, 'a')},
      {"4,001 bytes", std::string(4001, 'a'), std::nullopt},
      {"space around does not count", " \n\t" + std::string(4000, 'a') + "\n \u3000", std::string(4000, 'a')},
      {"tab and line feed inside", "a\tb\nc", "a\tb\nc"},
      {"carriage return", "a\rb", std::nullopt},
      {"DEL", "a\x7F" "b", std::nullopt},
      {"C1 control", "a\u0085b", std::nullopt},
      {"NUL", std::string("a\0b", 3), std::nullopt},
      {"only space", " \n\u00A0 ", std::nullopt, kTypeQuestionText},
      {"empty", "", std::nullopt, kTypeQuestionText},
  };
  for (const auto& c : cases) {
    auto result = valid_question(c.text);
    if (c.question) {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(*result, *c.question) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }
  std::string two_byte;
  for (int i = 0; i < 2000; ++i) two_byte += "\u00E9";
  EXPECT_TRUE(valid_question(two_byte));
  EXPECT_FALSE(valid_question(two_byte + "a"));
}

struct QuickAskApp : InputApp {
  QuickAskApp() {
    state().settings.quick_ask = true;
    EXPECT_TRUE(t.shell.create_window({.label = kMainLabel}));
  }
};

TEST(QuickAskSubmit, ChecksInOrder) {
  InputApp off;
  EXPECT_EQ(quick_ask_submit(off.app(), "").error(), kQuickAskOffText);
  off.state().settings.quick_ask = true;
  EXPECT_EQ(quick_ask_submit(off.app(), "  ").error(), kTypeQuestionText);
  EXPECT_EQ(quick_ask_submit(off.app(), "hi").error(), kOpenOstrelText);
  EXPECT_FALSE(off.state().pending);
}

TEST(QuickAskSubmit, OneQuestionAtATimeUntilItEndsOrGoesStale) {
  QuickAskApp a;
  auto first = quick_ask_submit(a.app(), "  what is on today?\n");
  ASSERT_TRUE(first);
  auto relayed = a.events(kQuickAskEvent);
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_EQ(relayed[0].target, kMainLabel);
  EXPECT_EQ(relayed[0].payload, (Json{{"requestId", *first}, {"text", "what is on today?"}}));

  EXPECT_EQ(quick_ask_submit(a.app(), "again").error(), kQuickAskBusyText);
  ASSERT_TRUE(quick_ask_report(a.app(), *first, "accepted", "run-1", std::nullopt));
  EXPECT_EQ(quick_ask_submit(a.app(), "again").error(), kQuickAskBusyText);
  ASSERT_TRUE(quick_ask_report(a.app(), *first, "finished", std::nullopt, "done"));
  auto second = quick_ask_submit(a.app(), "again");
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);

  // 900 seconds old still blocks; 901 is stale and is replaced.
  auto age = [&](int seconds) {
    std::lock_guard guard(a.state().pending_lock);
    a.state().pending->started = std::chrono::steady_clock::now() - std::chrono::seconds(seconds) +
                                 std::chrono::milliseconds(seconds == 900 ? 100 : 0);
  };
  age(900);
  EXPECT_EQ(quick_ask_submit(a.app(), "third").error(), kQuickAskBusyText);
  age(901);
  auto third = quick_ask_submit(a.app(), "third");
  ASSERT_TRUE(third);
  const auto statuses = a.events(kQuickAskStatusEvent).size();
  ASSERT_TRUE(quick_ask_report(a.app(), *second, "finished", std::nullopt, std::nullopt));
  EXPECT_EQ(a.events(kQuickAskStatusEvent).size(), statuses);
  EXPECT_EQ(a.state().pending->request_id, *third);
}

TEST(QuickAskReport, RelaysToTheOverlayWithTheMessageCut) {
  QuickAskApp a;
  EXPECT_EQ(quick_ask_report(a.app(), "none", "done", std::nullopt, std::nullopt).error(), kUnknownStateText);
  auto id = quick_ask_submit(a.app(), "q");
  ASSERT_TRUE(id);
  std::string long_message;
  for (int i = 0; i < 1000; ++i) long_message += "\u00E9";
  ASSERT_TRUE(quick_ask_report(a.app(), *id, "rejected", std::nullopt, long_message));
  auto sent = a.events(kQuickAskStatusEvent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, kQuickAskLabel);
  EXPECT_EQ(sent[0].payload["message"].get<std::string>(), long_message.substr(0, 800));
  EXPECT_EQ(sent[0].payload["runId"], nullptr);
  EXPECT_EQ(sent[0].payload["state"], "rejected");
  EXPECT_FALSE(a.state().pending);
}

TEST(QuickAskCancel, ClearsOnlyItsOwnQuestion) {
  QuickAskApp a;
  auto id = quick_ask_submit(a.app(), "q");
  ASSERT_TRUE(id);
  quick_ask_cancel(a.app(), "another");
  EXPECT_TRUE(a.state().pending);
  EXPECT_TRUE(a.events(kQuickAskCancelEvent).empty());
  quick_ask_cancel(a.app(), *id);
  EXPECT_FALSE(a.state().pending);
  auto sent = a.events(kQuickAskCancelEvent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, (Json{{"requestId", *id}}));
}

TEST(QuickAskOverlay, OpensUnderThePointerThenTogglesByFocus) {
  QuickAskApp a;
  a.bridge->screen = ScreenFrame{1920, 0, 1280, 1024, 30};
  a.bridge->front = 777;
  a.run(toggle_overlay(a.app()));
  auto built = a.t.shell.window(kQuickAskLabel);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->config.title, kQuickAskTitle);
  EXPECT_EQ(built->position, std::pair(1920 + (1280 - 620) / 2, 36));
  EXPECT_EQ(std::pair(built->config.width, built->config.height), std::pair(620, 76));
  EXPECT_EQ(a.state().settings_copy().target_app, 777);
  EXPECT_TRUE(a.events(kQuickAskFocusEvent).empty());

  // Shown without the focus (or hidden): moved under the pointer and focused.
  a.bridge->screen.reset();
  a.bridge->front = static_cast<std::int32_t>(::getpid());
  a.run(toggle_overlay(a.app()));
  built = a.t.shell.window(kQuickAskLabel);
  EXPECT_TRUE(built->visible && built->focused);
  EXPECT_EQ(built->position, std::pair(200, 40));
  EXPECT_EQ(a.events(kQuickAskFocusEvent).size(), 1u);
  EXPECT_EQ(a.state().settings_copy().target_app, 777);

  a.run(toggle_overlay(a.app()));
  EXPECT_FALSE(a.t.shell.window(kQuickAskLabel)->visible);

  a.state().settings.quick_ask = false;
  a.run(toggle_overlay(a.app()));
  EXPECT_FALSE(a.t.shell.window(kQuickAskLabel)->visible);
  EXPECT_EQ(a.events(kQuickAskFocusEvent).size(), 1u);
}

}  // namespace
}  // namespace ostrel::computer_input
