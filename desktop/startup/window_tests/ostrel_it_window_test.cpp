// Ostrel it in the real program against a real app, on a private X server
// with openbox and the accessibility bus: signed in through the local
// account service and set up as the settings page sets it up, with the
// shortcut as its trigger. The fixture app of testing/ is in front with its
// text entry focused and the clipboard holds "before"; Super+Shift+Period
// typed by xdotool has the program capture the screen, send it to the
// scripted runtime of testing/acp-peer, paste the draft it answers into the
// entry and put the clipboard back. With the password entry focused the same
// press pastes nothing and the runtime is not asked. Into the fixture's
// copying entry, which writes the clipboard itself as the draft arrives, the
// draft is pasted and the app's write is left in place. Into a terminal-like
// window (window class XTerm), which pastes with another keystroke, nothing
// is typed: the draft is left on the clipboard with a text saying so.
// Throughout, a second app holds a crowded window of 10,000 labels, which
// the password-field check must not walk, and a heartbeat on the program's
// main loop shows the window never held for more than 100 ms from the
// first press on (under ThreadSanitizer it prints the longest hold). A listener of the main page, registered as the views
// register theirs, hears the "ostrel-it" event of each run. Every step waits
// for a condition.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>

#include "core/base64.h"
#include "desktop/replies/computer_input/ostrel_it.h"
#include "desktop/replies/computer_input/settings.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "native/input_x11/x11_input_bridge.h"
#include "testing/acp_peer.h"
#include "testing/setup_skip.h"

// Last: the X headers' macros (Status, None) clash with the names above.
#include "desktop/startup/window_tests/x11_session.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using testing::AcpPeer;

constexpr char kBusLauncher[] = "/usr/libexec/at-spi-bus-launcher";
constexpr char kDraft[] = "Thanks Ann, Friday works for me!";
constexpr char kSummary[] = "Thank Ann and accept Friday.";
// What the fixture's copying entry writes to the clipboard.
constexpr char kCopiedText[] = "copied by the fixture app";
constexpr char kCrowdLabels[] = "10000";
constexpr auto kBeat = std::chrono::milliseconds(10);
constexpr auto kLongestHold = std::chrono::milliseconds(100);

// Beats on the main loop every 10 ms while measuring, keeping the longest
// gap between two beats: how long the window was held at most. The test's
// own steps run on that loop too and wait for tools (xdotool, the probe's
// check); their time is the test's, not the program's, and is left out.
struct Heartbeat {
  bool measuring = false;
  std::chrono::steady_clock::time_point last;
  std::chrono::steady_clock::duration longest{0};
  std::chrono::steady_clock::duration in_steps{0};

  // The step, its time counted as the test's.
  Script::Step timed(Script::Step step) {
    return [this, step = std::move(step)] {
      const auto began = std::chrono::steady_clock::now();
      const bool done = step();
      in_steps += std::chrono::steady_clock::now() - began;
      return done;
    };
  }

  void start(GtkShell&) {
    g_timeout_add(static_cast<guint>(kBeat.count()), +[](gpointer self) -> gboolean {
      static_cast<Heartbeat*>(self)->beat();
      return G_SOURCE_CONTINUE;
    }, this);
  }
  void measure() {
    measuring = true;
    last = std::chrono::steady_clock::now();
  }
  void beat() {
    const auto now = std::chrono::steady_clock::now();
    if (measuring) longest = std::max(longest, now - last - in_steps);
    in_steps = {};
    last = now;
  }
};

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The clipboard as another app reads it. The program serves its clipboard
// on the loop that runs the steps, so the read runs on a thread of its own.
class ClipboardRead {
 public:
  // True once the read has finished; `text` holds what it gave.
  bool done(std::string& text) {
    if (!pending_.valid()) {
      pending_ = std::async(std::launch::async,
                            [] { return tool({"/usr/bin/xclip", "-o", "-selection", "clipboard"}); });
    }
    if (pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    text = pending_.get();
    return true;
  }

 private:
  std::future<std::string> pending_;
};

std::string configure_call() {
  return "window.__OSTREL__.invoke('ostrel_account_status', {}).then(function (who) {"
         "  return window.__OSTREL__.invoke('computer_input_configure', {expectedOwner: who.sub, quickAsk: false,"
         "    shortcut: 'control_option_space', ostrelIt: true, trigger: 'shortcut', modifier: 'right_control',"
         "    ostrelItShortcut: 'command_shift_period', runtimeId: 'claude', writingSamples: false}); })";
}

// A listener of the "ostrel-it" event in the page, through the bridge's
// `listen` as the views use it; it keeps every payload it hears.
constexpr char kListen[] =
    "(window.__ostrelIt = [], window.__OSTREL__.listen('ostrel-it', function (e) {"
    "  window.__ostrelIt.push(e.payload); })).then(function () { return 'listening'; })";
constexpr char kHeard[] = "JSON.stringify(window.__ostrelIt || [])";

// The payloads the listener heard, once there are at least `count`.
bool heard_at_least(const std::string& text, std::size_t count) {
  auto heard = json::parse_strict(text);
  return heard && heard->is_array() && heard->size() >= count;
}

// Asks for the status and gives what the previous ask answered, so that
// a read after a press answers from after the press.
constexpr char kStatus[] =
    "(function () { var r = window.__status || ''; window.__status = '';"
    "  window.__OSTREL__.invoke('computer_input_status', {}).then(function (s) {"
    "    window.__status = JSON.stringify(s); });"
    "  return r; })()";

class OstrelItWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AcpPeer::available()) OSTREL_SKIP_UNLESS_SET_UP() << "Node.js or the scripted runtime's packages are missing";
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) OSTREL_SKIP_UNLESS_SET_UP() << "no session bus (dbus-run-session)";
    if (!fs::exists(kBusLauncher)) OSTREL_SKIP_UNLESS_SET_UP() << "the accessibility bus launcher is missing (at-spi2-core)";
    char pattern[] = "/tmp/ostrel-ostrel-it-XXXXXX";
    data_ = ::mkdtemp(pattern);
    fs::create_directories(data_ / "home");
    ::setenv("HOME", (data_ / "home").c_str(), 1);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (peer_.bin().string() + ":" + (path ? path : "/usr/bin")).c_str(), 1);
  }
  void TearDown() override {
    if (bus_) bus_->kill_group();
    if (!data_.empty()) fs::remove_all(data_);
  }

  // The accessibility bus as a desktop session starts it; the apps started
  // afterwards register on it.
  bool start_accessibility_bus() {
    // In a group of its own, so that its bus daemon ends with it.
    auto launcher = process::Child::spawn({.argv = {kBusLauncher, "--launch-immediately"},
                                           .environment = process::current_environment(), .new_process_group = true,
                                           .discard_stderr = true, .discard_stdout = true});
    if (!launcher) return false;
    bus_ = std::move(*launcher);
    return eventually([] {
      return tool({"/usr/bin/gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                   "--method", "org.a11y.Bus.GetAddress"})
          .starts_with("('");
    });
  }

  bool start_window_manager() {
    auto wm = process::Child::spawn({.argv = {"/usr/bin/openbox"}, .environment = process::current_environment(),
                                     .discard_stderr = true, .discard_stdout = true});
    if (!wm) return false;
    wm_ = std::move(*wm);
    return window_manager_running();
  }

  // The clipboard held by another client, as `xclip` holds it.
  bool hold_clipboard(const std::string& text) {
    auto xclip = process::Child::spawn({.argv = {"/usr/bin/xclip", "-quiet", "-selection", "clipboard"},
                                        .environment = process::current_environment(),
                                        .discard_stderr = true, .discard_stdout = true});
    if (!xclip) return false;
    if (!xclip->write_stdin(text, process::Clock::now() + std::chrono::seconds(10))) return false;
    xclip->close_stdin();
    clipboard_ = std::move(*xclip);
    return eventually([&] { return tool({"/usr/bin/xclip", "-o", "-selection", "clipboard"}) == text; });
  }

  // A fixture app, with the accessibility bridge the test wrapper turns off.
  std::optional<process::Child> start_app(const fs::path& log, std::vector<std::string> shape) {
    std::vector<std::string> environment;
    for (auto& entry : process::current_environment()) {
      if (!entry.starts_with("NO_AT_BRIDGE=")) environment.push_back(entry);
    }
    const char* bin = std::getenv("OSTREL_BIN_DIR");
    std::vector<std::string> argv = {fs::path(bin ? bin : ".") / "ostrel-entry-fixture", log.string()};
    argv.insert(argv.end(), shape.begin(), shape.end());
    auto app = process::Child::spawn({.argv = std::move(argv), .environment = std::move(environment),
                                      .discard_stderr = true, .discard_stdout = true});
    if (!app) return std::nullopt;
    return std::move(*app);
  }
  bool start_fixture(const fs::path& log) {
    fixture_ = start_app(log, {"text"});
    return fixture_.has_value();
  }

  // Whether the window of this name belongs to the active window's process;
  // else it is activated, as the owner clicks into an app, for the next ask.
  bool in_front(const std::optional<process::Child>& app, const std::string& name) {
    if (!app) return false;
    if (tool({"/usr/bin/xdotool", "getactivewindow", "getwindowpid"}) == std::to_string(app->pid()) + "\n") return true;
    tool({"/usr/bin/xdotool", "search", "--name", "^" + name + "$", "windowactivate"});
    return false;
  }

  // Whether the fixture's window is the active one; else it is activated,
  // as the owner clicks into an app, for the next ask.
  bool fixture_in_front() { return in_front(fixture_, "Ostrel entry fixture"); }

  AcpPeer peer_{"ostrel-it-peer"};
  fs::path data_;
  std::optional<process::Child> bus_, wm_, clipboard_, fixture_, crowd_, terminal_;
};

TEST_F(OstrelItWindow, PastesIntoTheAppInFrontNotIntoItsPasswordEntryAndKeepsTheAppsOwnClipboardWrite) {
  json::Json scenario;
  scenario["images"] = true;
  scenario["turns"] = json::Json::array({json::Json::array({
      json::Json{{"chunk", std::string("KIND: REPLY\nSUMMARY: ") + kSummary + "\nDRAFT:\n" + kDraft}},
      json::Json{{"stop", "end_turn"}},
  })});
  peer_.scenario(scenario);
  ASSERT_TRUE(start_window_manager());
  ASSERT_TRUE(start_accessibility_bus());
  ASSERT_TRUE(hold_clipboard("before"));
  LocalService service = start_service(data_ / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data_);
  parts.options.cache_dir = data_ / "cache";
  // The program's bridge is kept, so that a press waits until its
  // password-field check can read the fixture's focus.
  std::shared_ptr<computer_input::InputBridge> probe;
  parts.services.computer_input_install = [&probe](const app::AppHandle& app) {
    probe = computer_input::make_x11_input_bridge();
    computer_input::install(app, probe);
  };
  const fs::path log = data_ / "fixture.log";
  const fs::path crowd_log = data_ / "crowd.log";
  const fs::path terminal_log = data_ / "terminal.log";
  Heartbeat heartbeat;

  SignInPages signin;
  Pages pages(shell);
  std::string configured, listening, pasted, secured, copied, last;
  std::string heard_text, heard_password, heard_copying, heard_terminal;
  std::string clipboard_after, clipboard_after_copying, clipboard_after_terminal, terminal_status;
  ClipboardRead clipboard, clipboard_copying, clipboard_terminal;
  std::size_t log_before_password = 0;
  auto logged_in = [&](const fs::path& file, const std::string& line) {
    return read_text(file).find(line + "\n") != std::string::npos;
  };
  auto logged = [&](const std::string& line) { return logged_in(log, line); };
  auto press = [&] {
    tool({"/usr/bin/xdotool", "key", "super+shift+period"});
    return true;
  };
  // Moves the focus to the fixture's next entry and waits until it is there
  // and the program reads it as it is.
  auto tab_to = [&](const std::string& name, bool secure) -> std::vector<Script::Step> {
    return {
        [&] {
          tool({"/usr/bin/xdotool", "key", "Tab"});
          return true;
        },
        [&, name] { return logged("focused: " + name) && fixture_in_front(); },
        [&, secure] { return probe && probe->focused_is_secure() == secure; },
    };
  };
  // Waits until no run works.
  auto run_over = [&](std::string& into) {
    return pages.read_until("main", kStatus,
                            [&last](const std::string& s) {
                              if (!s.empty()) last = s;
                              return s.find("\"working\":false") != std::string::npos;
                            },
                            into);
  };

  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  for (auto& step : pages.settle("main", configure_call(), configured)) steps.push_back(step);
  for (auto& step : pages.settle("main", kListen, listening)) steps.push_back(step);
  steps.insert(steps.end(), {
      [&] {
        crowd_ = start_app(crowd_log, {"crowd", kCrowdLabels});
        return crowd_.has_value();
      },
      [&] { return logged_in(crowd_log, "crowd: ready"); },
      [&] { return start_fixture(log); },
      [&] { return logged("focused: text") && fixture_in_front(); },
      [&] { return probe && !probe->focused_is_secure(); },
      [&] {
        heartbeat.measure();
        return true;
      },
      press,
      // The run's event first, so that a run that failed shows its text.
      pages.read_until("main", kHeard, [](const std::string& s) { return heard_at_least(s, 1); }, heard_text),
      [&] { return logged(std::string("text: ") + kDraft); },
      run_over(pasted),
      [&] { return clipboard.done(clipboard_after); },
  });
  // The same press with the password entry focused.
  for (auto& step : tab_to("password", true)) steps.push_back(step);
  steps.insert(steps.end(), {
      [&] {
        log_before_password = read_text(log).size();
        return true;
      },
      press,
      pages.read_until("main", kHeard, [](const std::string& s) { return heard_at_least(s, 2); }, heard_password),
      run_over(secured),
  });
  // And into the copying entry, whose app writes the clipboard as the
  // draft arrives, well within the program's wait after pasting.
  for (auto& step : tab_to("copying", false)) steps.push_back(step);
  steps.insert(steps.end(), {
      press,
      pages.read_until("main", kHeard, [](const std::string& s) { return heard_at_least(s, 3); }, heard_copying),
      [&] { return logged(std::string("copying: ") + kDraft); },
      run_over(copied),
      [&] { return clipboard_copying.done(clipboard_after_copying); },
      // And into the terminal-like window.
      [&] {
        terminal_ = start_app(terminal_log, {"terminal"});
        return terminal_.has_value();
      },
      [&] { return logged_in(terminal_log, "focused: terminal") && in_front(terminal_, "Ostrel terminal fixture"); },
      [&] { return probe && !probe->focused_is_secure(); },
      press,
      pages.read_until("main", kHeard, [](const std::string& s) { return heard_at_least(s, 4); }, heard_terminal),
      run_over(terminal_status),
      [&] { return clipboard_terminal.done(clipboard_after_terminal); },
      [&] {
        heartbeat.measuring = false;
        shell.request_exit(0);
        return true;
      },
  });
  for (auto& step : steps) step = heartbeat.timed(std::move(step));
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) {
    heartbeat.start(s);
    poll_on_loop(s, script, std::chrono::seconds(200));
  };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\nlast status: " << last
                                                  << "\nheard: " << heard_text << " then " << heard_password
                                                  << " then " << heard_copying << " then " << heard_terminal
                                                  << "\nfixture log:\n" << read_text(log) << "\npeer:\n"
                                                  << json::dump(json::Json(peer_.received())).substr(0, 3000);
  ASSERT_TRUE(configured.starts_with("ok|")) << configured;
  EXPECT_NE(configured.find("\"shortcutError\":null"), std::string::npos) << configured;
  EXPECT_EQ(listening, "ok|\"listening\"");

  // The draft went into the text entry (the steps waited for it), the
  // clipboard came back.
  EXPECT_EQ(clipboard_after, "before");

  // The runtime was asked once for each entry that took a draft, with one
  // JPEG of the screen.
  auto prompts = peer_.received("session/prompt");
  ASSERT_EQ(prompts.size(), 3u);
  for (const auto& prompt : prompts) {
    int images = 0;
    for (const auto& block : prompt["params"]["prompt"]) {
      if (block.value("type", "") != "image") continue;
      ++images;
      EXPECT_EQ(block.value("mimeType", ""), "image/jpeg");
      auto bytes = base64::decode(block.value("data", ""));
      ASSERT_TRUE(bytes && bytes->size() > 3);
      EXPECT_EQ(bytes->substr(0, 3), "\xFF\xD8\xFF");
    }
    EXPECT_EQ(images, 1);
  }

  // With the password entry focused nothing was pasted and the runtime was
  // not asked again (above).
  EXPECT_EQ(read_text(log).substr(log_before_password).find("password:"), std::string::npos) << read_text(log);

  // The app's own write stayed on the clipboard: the owner's "before" was
  // not put back over it.
  EXPECT_EQ(clipboard_after_copying, kCopiedText);

  // The page heard each run once: the draft pasted with its summary and the
  // clipboard put back, the refusal of the password entry, then the draft
  // pasted with the clipboard left to the app.
  auto heard = json::parse_strict(heard_terminal);
  ASSERT_TRUE(heard && heard->is_array()) << heard_terminal;
  ASSERT_EQ(heard->size(), 4u) << heard_terminal;
  const auto restored_is = [](const json::Json& event, bool restored) {
    return event.contains("restored") && event["restored"].is_boolean() && event["restored"].get<bool>() == restored;
  };
  for (std::size_t i : {0u, 2u}) {
    const json::Json& done = (*heard)[i];
    EXPECT_EQ(done.value("state", ""), "ostreled") << heard_copying;
    EXPECT_EQ(done.value("summary", ""), kSummary);
    EXPECT_EQ(done.value("kind", ""), "reply");
    EXPECT_EQ(done.value("message", ""), computer_input::kReplyPastedText);
  }
  EXPECT_TRUE(restored_is((*heard)[0], true)) << heard_copying;
  EXPECT_TRUE(restored_is((*heard)[2], false)) << heard_copying;
  const json::Json& refused = (*heard)[1];
  EXPECT_EQ(refused.value("state", ""), "failed") << heard_copying;
  EXPECT_EQ(refused.value("message", ""), computer_input::kPasswordFieldText);
  EXPECT_FALSE(refused.contains("summary"));

  // The terminal got no keystroke: the draft waits on the clipboard, and
  // the page says so.
  const json::Json& left = (*heard)[3];
  EXPECT_EQ(left.value("state", ""), "ostreled") << heard_terminal;
  EXPECT_EQ(left.value("message", ""), computer_input::kOnClipboardText);
  EXPECT_EQ(clipboard_after_terminal, kDraft);
  EXPECT_EQ(read_text(terminal_log).find("terminal:"), std::string::npos) << read_text(terminal_log);

  // The window was never held: not by the check beside 10,000 labels, not
  // by the capture, the draft or the paste. Under ThreadSanitizer every
  // thread runs several times slower and the sanitizer stops them all now
  // and then for its own bookkeeping, so a gap there measures the tool as
  // much as the program: the figure is printed, and checked only outside it.
  const auto held_ms = std::chrono::duration_cast<std::chrono::milliseconds>(heartbeat.longest).count();
  if (kScriptSlowdown == 1) {
    EXPECT_LT(heartbeat.longest, kLongestHold) << held_ms << " ms";
  } else {
    std::printf("the window was held for %lld ms at most\n", static_cast<long long>(held_ms));
  }

  for (auto* app : {&fixture_, &crowd_, &terminal_}) {
    if (*app) (*app)->kill();
  }
  service.child.kill();
}

}  // namespace
}  // namespace ostrel::gtk_shell
