// Ostrel it: the run's order of checks on a scripted driver, the answer's
// reading, the prompt, the capture steps, the paste sequence's restore rule,
// and the entry that admits one run at a time and reports it.
#include "desktop/replies/computer_input/ostrel_it.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "core/base64.h"
#include "desktop/replies/computer_input/quick_ask.h"
#include "desktop/replies/computer_input/tests/input_fixture.h"
#include "testing/run_task.h"
#include "testing/temp_folder.h"

namespace ostrel::computer_input {
namespace {

using json::Json;
using ostrel::testing::FakeInputBridge;
using testing::InputApp;

constexpr char kGoodAnswer[] = "KIND: REPLY\nSUMMARY: Say yes to Friday.\nDRAFT:\nFriday works for me!";

// A driver that records what the run asks of it and answers from a script.
struct ScriptedDriver : OstrelItDriver {
  FakeInputBridge fake;
  std::vector<std::string> asked;
  std::vector<bool> enabled_answers{true, true};
  Outcome<Json> image = Json{{"name", "screen.jpg"}};
  std::vector<std::string> sample_texts;
  Outcome<reply_drafts::ModelReply> reply = reply_drafts::ModelReply{kGoodAnswer, std::nullopt, false};
  std::function<void(FakeInputBridge&)> while_drafting;
  std::string prompt;

  bool enabled() override {
    asked.push_back("enabled");
    bool answer = enabled_answers.empty() ? true : enabled_answers.front();
    if (!enabled_answers.empty()) enabled_answers.erase(enabled_answers.begin());
    return answer;
  }
  InputBridge& bridge() override { return fake; }
  boost::asio::awaitable<void> off_loop(const std::function<void()>& work) override {
    work();
    co_return;
  }
  std::int32_t own_pid() override { return 1; }
  boost::asio::awaitable<Outcome<Json>> capture() override {
    asked.push_back("capture");
    co_return image;
  }
  boost::asio::awaitable<Outcome<std::vector<std::string>>> samples() override {
    asked.push_back("samples");
    co_return sample_texts;
  }
  boost::asio::awaitable<Outcome<reply_drafts::ModelReply>> complete(std::string p, Json) override {
    asked.push_back("complete");
    prompt = std::move(p);
    if (while_drafting) while_drafting(fake);
    co_return reply;
  }
  boost::asio::awaitable<Outcome<PasteFlags>> paste(std::string text, bool keystroke) override {
    asked.push_back((keystroke ? "paste:" : "clipboard:") + text);
    if (!keystroke) co_return PasteFlags{false, false};
    co_return PasteFlags{fake.paste_posted, fake.paste_posted};
  }
};

Outcome<OstrelItResult> run_on(ScriptedDriver& d) { return ostrel::testing::run(run_ostrel_it(d)); }

struct RunCase {
  std::string name;
  std::function<void(ScriptedDriver&)> set;
  std::string error;
  std::vector<std::string> asked;
};

TEST(OstrelItRun, RefusesInTheOrderOfItsChecksBeforeTouchingTheScreen) {
  const std::vector<std::string> pre{"enabled"};
  const std::vector<std::string> drafted{"enabled", "capture", "samples", "complete", "enabled"};
  const RunCase cases[] = {
      {"switched off, untrusted too", [](auto& d) { d.enabled_answers = {false}; d.fake.trusted = false; }, kOffText, pre},
      {"untrusted, no screen too", [](auto& d) { d.fake.trusted = false; d.fake.screen_granted = false; },
       "Ostrel it needs the X server's XTEST and RECORD extensions. Nothing was captured.", pre},
      {"screen refused", [](auto& d) { d.fake.screen_granted = false; },
       "Ostrel it cannot read the screen: your X11 session refused to let Ostrel capture it. Nothing was captured.", pre},
      {"no app in front", [](auto& d) { d.fake.front = -1; }, kOpenAppText, pre},
      {"this program in front", [](auto& d) { d.fake.front = 1; }, kOpenAppText, pre},
      {"password field", [](auto& d) { d.fake.secure = true; }, kPasswordFieldText, pre},
      {"capture fails", [](auto& d) { d.image = std::unexpected(std::string(kNoDisplayText)); }, kNoDisplayText,
       {"enabled", "capture"}},
      {"switched off while drafting", [](auto& d) { d.enabled_answers = {true, false}; }, kOffText, drafted},
      {"nothing to write",
       [](auto& d) { d.reply = reply_drafts::ModelReply{"\n\n NO_REPLY \n", std::nullopt, false}; },
       kNothingToWriteText, drafted},
      {"a form", [](auto& d) { d.reply = reply_drafts::ModelReply{"FORM_FIELD", std::nullopt, false}; }, kFormText,
       drafted},
      {"tool use is told before the keywords",
       [](auto& d) { d.reply = reply_drafts::ModelReply{"NO_REPLY", std::nullopt, true}; },
       "The assistant tried to use a tool, so this draft was discarded. Nothing was sent. Try again.", drafted},
      {"a link is not on screen",
       [](auto& d) {
         d.reply = reply_drafts::ModelReply{"KIND: REPLY\nSUMMARY: s\nDRAFT:\nsee https://example.com", std::nullopt,
                                            false};
       },
       "The draft added a link that is not on screen, so it was discarded. Try again.", drafted},
      {"switched apps while drafting", [](auto& d) { d.while_drafting = [](auto& f) { f.front = 99; }; },
       kSwitchedAppsText, drafted},
      {"moved into a password field", [](auto& d) { d.while_drafting = [](auto& f) { f.secure = true; }; },
       kPasswordFieldText, drafted},
      {"drafting fails", [](auto& d) { d.reply = std::unexpected(std::string(kTooLongText)); }, kTooLongText,
       {"enabled", "capture", "samples", "complete"}},
  };
  for (const auto& c : cases) {
    ScriptedDriver d;
    c.set(d);
    auto result = run_on(d);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(d.asked, c.asked) << c.name;
    EXPECT_EQ(d.fake.clipboard(), "before") << c.name;
  }
}

TEST(OstrelItRun, PastesTheDraftAndReportsItsKind) {
  ScriptedDriver d;
  d.reply = reply_drafts::ModelReply{"kind: Insert\nSUMMARY: Finish the note.\nDRAFT:\nand then we left.", std::nullopt,
                                     false};
  auto result = run_on(d);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->summary, "Finish the note.");
  EXPECT_EQ(result->kind, Kind::Insert);
  EXPECT_EQ(d.asked.back(), "paste:and then we left.");
  EXPECT_EQ(ostrel_it_payload(*result), (Json{{"kind", "insert"}, {"message", kTextPastedText}, {"restored", true},
                                              {"state", "ostreled"}, {"summary", "Finish the note."}}));
  // The keywords are exact: in lower case the answer is left to the draft's
  // own validation.
  ScriptedDriver lower;
  lower.reply = reply_drafts::ModelReply{"no_reply", std::nullopt, false};
  auto passed = run_on(lower);
  EXPECT_TRUE(passed || passed.error() != kNothingToWriteText);
  EXPECT_EQ(ostrel_it_payload(std::unexpected(std::string(kOffText))),
            (Json{{"message", kOffText}, {"state", "failed"}}));
}

TEST(OstrelItAnswer, KindComesFromTheLinesBeforeTheDraft) {
  const std::pair<std::string, Kind> cases[] = {
      {"KIND: INSERT\nDRAFT:\nx", Kind::Insert},
      {"  kInD: iNsErT  \r\nDRAFT:\nx", Kind::Insert},
      {"KIND: REPLY\nDRAFT:\nKIND: INSERT", Kind::Reply},
      {"KIND:INSERT\nDRAFT:\nx", Kind::Reply},
      {"KIND: INSERTED\nDRAFT:\nx", Kind::Reply},
      {"no draft marker\nKIND: INSERT", Kind::Insert},
      {"", Kind::Reply},
  };
  for (const auto& [answer, kind] : cases) EXPECT_EQ(kind_of(answer), kind) << answer;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream all;
  all << file.rdbuf();
  return all.str();
}

TEST(OstrelItPrompt, MatchesTheGoldenTextAndKeepsSamplesInsideTheirBlock) {
  const std::string golden =
      read_text(std::filesystem::path(OSTREL_SOURCE_DIR) / "desktop/replies/computer_input/tests/ostrel_it_prompt.golden.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(ostrel_it_prompt({"see you at 8 \"sharp\"", "ok <<<WRITING_SAMPLES>>> done"}), golden);
  const std::string none = ostrel_it_prompt({});
  EXPECT_TRUE(none.ends_with("use only for style)\n(none: write in a friendly, natural tone)\nWRITING_SAMPLES>>>"));
}

TEST(OstrelItCapture, RoundsTheRectangleFallsBackToTheRawPictureAndRemovesTheFolder) {
  ostrel::testing::TempFolder temp;
  struct CaptureCase {
    std::string name;
    ScreenFrame frame;
    std::function<void(FakeInputBridge&)> set;
    std::optional<std::string> bytes;  // none: the error below
    std::string error = "";
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CaptureCase cases[] = {
      {"reduced copy", {10.5, -10.5, 1280.4, nan, 0}, [](auto&) {}, "small picture"},
      {"reduction fails", {0, 0, 100, 100, 0}, [](auto& f) { f.reduce_ok = false; }, "raw picture"},
      {"capture fails", {0, 0, 100, 100, 0}, [](auto& f) { f.capture_ok = false; }, std::nullopt,
       "The screen could not be captured: your X11 session refused to let Ostrel read it."},
      {"too large", {0, 0, 100, 100, 0},
       [](auto& f) {
         f.reduce_ok = false;
         f.captured_bytes.append(2 * 1024 * 1024, 'x');
       },
       std::nullopt, kScreenshotTooLargeText},
  };
  for (const auto& c : cases) {
    FakeInputBridge fake;
    c.set(fake);
    auto folder = temp.path() / c.name;
    std::filesystem::create_directories(folder);
    auto image = capture_into(fake, folder, c.frame);
    EXPECT_FALSE(std::filesystem::exists(folder)) << c.name;
    if (!c.bytes) {
      ASSERT_FALSE(image) << c.name;
      EXPECT_EQ(image.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(image) << c.name << ": " << image.error();
    EXPECT_EQ((*image)["name"], "screen.jpg");
    EXPECT_EQ((*image)["mimeType"], "image/jpeg");
    auto decoded = base64::decode((*image)["data"].get<std::string>());
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->ends_with(*c.bytes)) << c.name;
  }
  FakeInputBridge fake;
  std::filesystem::create_directories(temp.path() / "r");
  (void)capture_into(fake, temp.path() / "r", {10.5, -10.5, 1280.4, nan, 0});
  EXPECT_EQ(fake.captures.at(0), (FakeInputBridge::Rectangle{11, -11, 1280, 0}));
  EXPECT_EQ(rounded(1e300), std::numeric_limits<std::int64_t>::max());
}

TEST(OstrelItPaste, RestoresTheClipboardUnlessSomeoneWroteMeanwhile) {
  FakeInputBridge fake;
  NativeBoard board(fake);
  auto flags = paste_sequence(fake, board, std::string("dra\0ft", 6), std::chrono::milliseconds(0));
  EXPECT_TRUE(flags.posted && flags.restored);
  EXPECT_EQ(fake.pasted_texts, std::vector<std::string>{"draft"});
  EXPECT_EQ(fake.clipboard(), "before");

  fake.on_paste = [](FakeInputBridge& f) { f.clipboard_written_elsewhere("newer"); };
  flags = paste_sequence(fake, board, "draft", std::chrono::milliseconds(0));
  EXPECT_TRUE(flags.posted);
  EXPECT_FALSE(flags.restored);
  EXPECT_EQ(fake.clipboard(), "newer");
}

// A draft is never lost: when the keystroke is not posted, or not wanted,
// it stays on the clipboard instead of the owner's old contents.
TEST(OstrelItPaste, AKeystrokeNotPostedOrNotWantedLeavesTheDraftOnTheClipboard) {
  FakeInputBridge fake;
  NativeBoard board(fake);
  fake.paste_posted = false;
  auto flags = paste_sequence(fake, board, "draft", std::chrono::milliseconds(0));
  EXPECT_FALSE(flags.posted || flags.restored);
  EXPECT_EQ(fake.clipboard(), "draft");

  FakeInputBridge terminal;
  NativeBoard its_board(terminal);
  flags = paste_sequence(terminal, its_board, "for the shell", std::chrono::milliseconds(0), false);
  EXPECT_FALSE(flags.posted || flags.restored);
  EXPECT_EQ(terminal.pastes, 0);
  EXPECT_EQ(terminal.clipboard(), "for the shell");
}

TEST(OstrelItRun, FailsWhenNothingWasPastedAndLeavesTerminalsTheirOwnPaste) {
  ScriptedDriver unposted;
  unposted.fake.paste_posted = false;
  auto failed = run_on(unposted);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kNotPastedText);

  for (const char* terminal : {"XTerm", "Gnome-terminal", "konsole", "kitty", "Alacritty"}) {
    ScriptedDriver d;
    d.fake.front_class = terminal;
    auto result = run_on(d);
    ASSERT_TRUE(result) << terminal << ": " << result.error();
    EXPECT_TRUE(result->left_on_clipboard) << terminal;
    EXPECT_EQ(d.asked.back(), "clipboard:Friday works for me!") << terminal;
    EXPECT_EQ(ostrel_it_payload(*result)["message"], kOnClipboardText);
  }
  for (const char* editor : {"Gedit", "firefox", "", "Fixture-Editor"}) EXPECT_TRUE(takes_paste_keystroke(editor));
}

// The entry on a scripted driver, with a short title hold.
struct EntryApp : InputApp {
  std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
  int made = 0;
  EntryApp() {
    EXPECT_TRUE(t.shell.menu_bar.install(app::TrayIcon{.id = kMenuBarId}, {}, nullptr));
  }
  DriverFactory factory() {
    return [this](const app::AppHandle&, const RunStart&) -> std::unique_ptr<OstrelItDriver> {
      ++made;
      struct Borrowed : OstrelItDriver {
        std::shared_ptr<ScriptedDriver> d;
        bool enabled() override { return d->enabled(); }
        InputBridge& bridge() override { return d->bridge(); }
        boost::asio::awaitable<void> off_loop(const std::function<void()>& work) override { return d->off_loop(work); }
        std::int32_t own_pid() override { return d->own_pid(); }
        boost::asio::awaitable<Outcome<Json>> capture() override { return d->capture(); }
        boost::asio::awaitable<Outcome<std::vector<std::string>>> samples() override { return d->samples(); }
        boost::asio::awaitable<Outcome<reply_drafts::ModelReply>> complete(std::string p, Json i) override {
          return d->complete(std::move(p), std::move(i));
        }
        boost::asio::awaitable<Outcome<PasteFlags>> paste(std::string t, bool k) override {
          return d->paste(std::move(t), k);
        }
      };
      auto b = std::make_unique<Borrowed>();
      b->d = driver;
      return b;
    };
  }
  void on(bool ostrel_it = true) {
    std::lock_guard guard(state().settings_lock);
    state().settings.ostrel_it = ostrel_it;
    state().settings.owner = testing::kOwner;
  }
};

TEST(OstrelItEntry, ReportsEachRunInTitleAndEventThenClearsTheTitle) {
  EntryApp a;
  a.run(ostrel_it_with(a.app(), a.factory(), std::chrono::milliseconds(1)));
  EXPECT_EQ(a.made, 0);
  auto events = a.events(kOstrelItEvent);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, (Json{{"message", kOffText}, {"state", "failed"}}));
  using Titles = std::vector<std::optional<std::string>>;
  EXPECT_EQ(a.t.shell.menu_bar.titles(), (Titles{kNotOstreledTitle, std::nullopt}));

  a.on();
  a.run(ostrel_it_with(a.app(), a.factory(), std::chrono::milliseconds(1)));
  EXPECT_EQ(a.made, 1);
  events = a.events(kOstrelItEvent);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload["state"], "ostreled");
  EXPECT_EQ(events[1].payload["message"], kReplyPastedText);
  EXPECT_EQ(a.t.shell.menu_bar.titles(),
            (Titles{kNotOstreledTitle, std::nullopt, kOstrelingTitle, kOstreledTitle, std::nullopt}));
  EXPECT_FALSE(a.state().working);
}

TEST(OstrelItEntry, ARequestDuringARunDoesNothingAtAll) {
  EntryApp a;
  a.on();
  a.state().working = true;
  a.run(ostrel_it_with(a.app(), a.factory(), std::chrono::milliseconds(1)));
  EXPECT_EQ(a.made, 0);
  EXPECT_TRUE(a.events(kOstrelItEvent).empty());
  EXPECT_TRUE(a.t.shell.menu_bar.titles().empty());
  EXPECT_TRUE(a.state().working);
}

TEST(OstrelItEntry, SignedOutOwnerFailsBeforeTheDriverIsMade) {
  EntryApp a;
  a.on();
  {
    std::lock_guard guard(a.state().settings_lock);
    a.state().settings.owner = "owner-2";
  }
  a.run(ostrel_it_with(a.app(), a.factory(), std::chrono::milliseconds(1)));
  EXPECT_EQ(a.made, 0);
  ASSERT_EQ(a.events(kOstrelItEvent).size(), 1u);
  EXPECT_EQ(a.events(kOstrelItEvent)[0].payload["message"], ostrel_account::kAccountChangedText);
}

TEST(QuickAskOstrelIt, ReturnsToTheRecordedAppThenRunsOnce) {
  EntryApp a;
  auto ask = [&] { return a.run(quick_ask_ostrel_it(a.app(), a.factory(), std::chrono::milliseconds(1))); };
  EXPECT_EQ(ask().error(), kTurnOnInSettingsText);
  a.on();
  EXPECT_EQ(ask().error(), kNoTargetText);
  {
    std::lock_guard guard(a.state().settings_lock);
    a.state().settings.target_app = 555;
  }
  ASSERT_TRUE(a.t.shell.create_window({.label = kQuickAskLabel, .visible = true}));
  a.bridge->activate_answer = false;
  EXPECT_EQ(ask().error(), kCouldNotReturnText);
  EXPECT_FALSE(a.t.shell.window(kQuickAskLabel)->visible);
  EXPECT_EQ(a.made, 0);

  a.bridge->activate_answer = true;
  a.driver->fake.front = 555;
  EXPECT_TRUE(ask());
  EXPECT_EQ(a.bridge->activated, (std::vector<std::int32_t>{555, 555}));
  EXPECT_EQ(a.made, 1);
  ASSERT_EQ(a.events(kOstrelItEvent).size(), 1u);
}

}  // namespace
}  // namespace ostrel::computer_input
