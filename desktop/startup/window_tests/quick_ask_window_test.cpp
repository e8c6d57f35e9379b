// Quick Ask in the real program on a private X server with openbox and two
// monitors: signed in through the local account service, the settings are
// sent as the settings page sends them; Ctrl+Alt+Space typed by xdotool opens
// the `quick-ask` panel centred on the pointer's monitor, 6 px below its top,
// a strip 620 px wide and one row high,
// and a question asked there reaches the main window and its answer comes
// back; a second press hides it; a shortcut another client holds gives the
// conflict text. Every step waits for a condition.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "desktop/replies/computer_input/computer_input_state.h"
#include "desktop/replies/computer_input/settings.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "native/input_x11/x11_input_bridge.h"
#include "testing/fake_shell.h"
#include "testing/program_states.h"

// Last: the X headers' macros (Status, None) clash with the names above.
#include "desktop/startup/window_tests/x11_session.h"
#include <X11/keysym.h>

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;

// The panel's geometry as "<a> <b>" of the two keys of xdotool's
// answer, or empty while it is not mapped.
std::string panel_geometry(const std::string& first, const std::string& second) {
  std::string found = tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Ostrel Quick ask$"});
  if (found.empty()) return "";
  std::string id = found.substr(0, found.find('\n'));
  std::string geometry = tool({"/usr/bin/xdotool", "getwindowgeometry", "--shell", id});
  auto value = [&](const std::string& key) {
    auto at = geometry.find(key + "=");
    if (at == std::string::npos) return std::string();
    auto end = geometry.find('\n', at);
    return geometry.substr(at + key.size() + 1, end - at - key.size() - 1);
  };
  return value(first) + " " + value(second);
}

// The panel's place on the screen: "x y", or empty while it is not mapped.
std::string panel_place() { return panel_geometry("X", "Y"); }

// The panel's size: "width height".
std::string panel_size() { return panel_geometry("WIDTH", "HEIGHT"); }

// A small panel: 620 pixels wide and, with nothing asked yet, one row high
// (the panel's height of about 64 pixels, well under 120).
bool small_panel(const std::string& size) {
  int width = 0, height = 0;
  if (std::sscanf(size.c_str(), "%d %d", &width, &height) != 2) return false;
  return width == 620 && height >= 64 && height < 120;
}

constexpr char kPanel[] = "quick-ask";

// Records, in the page, every `event` it hears, with when and what the
// question field held then; kHeardJs reads the record.
std::string hear_js(const std::string& event) {
  return "window.__heard = window.__heard || []; window.__OSTREL__.listen(" + js_text(event) +
         ", function (e) { var f = document.querySelector('input[aria-label=\"Ask Ostrel\"]');"
         "  window.__heard.push(Math.round(performance.now()) + ' ' + JSON.stringify(e.payload) +"
         "    (f ? ' field=' + JSON.stringify(f.value) : '')); }); 'ok'";
}
constexpr char kHeardJs[] = "'heard: ' + (window.__heard || []).join('\\n')";
constexpr char kQuestion[] = "What is on my calendar today?";

std::string configure_call(const std::string& shortcut) {
  return "window.__OSTREL__.invoke('ostrel_account_status', {}).then(function (who) {"
         "  return window.__OSTREL__.invoke('computer_input_configure', {expectedOwner: who.sub, quickAsk: true,"
         "    shortcut: " + js_text(shortcut) + ", ostrelIt: false, trigger: 'double_tap', modifier: 'right_control',"
         "    ostrelItShortcut: 'command_shift_period', runtimeId: 'claude', writingSamples: false}); })";
}

TEST(QuickAsk, HotKeyOpensThePanelOnThePointersMonitorAndHidesIt) {
  auto wm = process::Child::spawn({.argv = {"/usr/bin/openbox"}, .environment = process::current_environment(),
                                   .discard_stderr = true, .discard_stdout = true});
  ASSERT_TRUE(wm);
  ASSERT_TRUE(window_manager_running());
  ASSERT_EQ(tool({"/bin/sh", "-c",
                  "xrandr --setmonitor left 720/190x900/240+0+0 none >/dev/null && "
                  "xrandr --setmonitor right 720/190x900/240+720+0 none >/dev/null && echo ok"}),
            "ok\n");
  char pattern[] = "/tmp/ostrel-quick-ask-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  LocalService service = start_service(data / "local-account-service");
  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  parts.services.computer_input_install = [](const app::AppHandle& app) {
    computer_input::install(app, computer_input::make_x11_input_bridge());
  };

  SignInPages signin;
  Pages pages(shell);
  std::string configured, taken, first, second, reported, focused, typed, last, panel_heard, main_heard, size;
  Display* other = nullptr;
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  for (auto& step : pages.settle("main", configure_call("control_option_space"), configured)) steps.push_back(step);
  steps.insert(steps.end(), {
      [&] {
        tool({"/usr/bin/xdotool", "mousemove", "1000", "300"});
        tool({"/usr/bin/xdotool", "key", "ctrl+alt+space"});
        return true;
      },
      [&] {
        first = panel_place();
        return !first.empty();
      },
      // The page sizes its window to the panel, as a small strip.
      [&] {
        size = panel_size();
        last = "size: " + size;
        return small_panel(size);
      },
  });
  // A question asked in the panel reaches the main window's chat, and what
  // the chat reports comes back to the panel: here, with no runtime signed
  // in, the chat's own refusal.
  steps.insert(steps.end(), {
      // Typed as a person types it, once the panel's field has the focus
      // (openbox gives it to the new panel; a busy one may take a while).
      pages.read_until(kPanel,
                       "document.hasFocus() && document.activeElement &&"
                       " document.activeElement.getAttribute('aria-label') === 'Ask Ostrel' ? 'focused' : 'waiting'",
                       [&last](const std::string& s) {
                         last = "focus: " + s;
                         if (s == "focused") return true;
                         if (!s.empty()) {
                           tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Ostrel Quick ask$",
                                 "windowactivate"});
                         }
                         return false;
                       },
                       focused),
      [&] {
        shell.evaluate(kPanel, hear_js("ostrel-quick-ask-status"), [](auto) {});
        shell.evaluate("main", hear_js("ostrel-quick-ask"), [](auto) {});
        tool({"/usr/bin/xdotool", "type", "--delay", "15", kQuestion});
        return true;
      },
      pages.read_until(kPanel, "document.querySelector('input[aria-label=\"Ask Ostrel\"]').value",
                       [&last](const std::string& s) { last = "typed: " + s; return s == kQuestion; }, typed),
      [&] {
        tool({"/usr/bin/xdotool", "key", "Return"});
        return true;
      },
      pages.read_until(kPanel,
                       // A main window too busy to answer within the panel's
                       // 6 s is asked again, as a person would, at most three
                       // times.
                       "(function () { var p = document.querySelector('.os-qa-panel'); if (!p) return 'waiting';"
                       "  var phase = p.getAttribute('data-phase');"
                       "  if (phase === 'error' && p.innerText.indexOf('did not pick up') >= 0 &&"
                       "      (window.__retries || 0) < 3) {"
                       "    window.__retries = (window.__retries || 0) + 1;"
                       "    var f = document.querySelector('input[aria-label=\"Ask Ostrel\"]');"
                       "    var b = document.querySelector('button[aria-label=\"Send\"]');"
                       "    if (b && !b.disabled) { b.click(); return 'waiting|asked again'; }"
                       "    if (f) f.focus();"
                       "    return 'retype';"
                       "  }"
                       // An error is its alert alone, without the labels of the panel's buttons.
                       "  var alert = p.querySelector('[role=alert]');"
                       "  if (phase === 'error') return 'error|' + (alert ? alert.innerText : '');"
                       "  return phase === 'done' ? 'done|' + p.innerText : 'waiting'; })()",
                       [&last](const std::string& s) {
                         last = "report: " + s;
                         if (s == "retype") {
                           // The field emptied with the failure: typed again.
                           tool({"/usr/bin/xdotool", "type", "--delay", "15", kQuestion});
                           tool({"/usr/bin/xdotool", "key", "Return"});
                           return false;
                         }
                         return !s.starts_with("waiting") && !s.empty();
                       },
                       reported),
      pages.read_until(kPanel, kHeardJs, [](const std::string& s) { return !s.empty(); }, panel_heard),
      pages.read_until("main", kHeardJs, [](const std::string& s) { return !s.empty(); }, main_heard),
  });
  steps.insert(steps.end(), {
      // The key hides the panel while it has the focus; pressed while the
      // panel is shown without it (a busy computer may still be handing the
      // focus over), the key brings the panel forward instead. So the key is
      // pressed once the panel's page has the focus, and again, at most three
      // times, if the panel stays.
      [&, presses = 0, pressed_at = std::chrono::steady_clock::time_point{},
       focus = std::make_shared<std::string>()]() mutable {
        const std::string place = panel_place();
        if (place.empty()) return true;
        if (focus->empty()) {
          *focus = "asking";
          shell.evaluate(kPanel, "document.hasFocus() ? 'focused' : 'unfocused'",
                         [focus](std::expected<std::string, std::string> r) { *focus = r ? *r : "unfocused"; });
        } else if (*focus != "asking") {
          const auto now = std::chrono::steady_clock::now();
          if (*focus == "focused" && presses < 3 && now - pressed_at > std::chrono::seconds(3)) {
            tool({"/usr/bin/xdotool", "key", "ctrl+alt+space"});
            ++presses;
            pressed_at = now;
          }
          last = "hiding: " + place + ", " + *focus + " after " + std::to_string(presses) + " presses";
          focus->clear();
        }
        return false;
      },
      [&] {
        other = XOpenDisplay(nullptr);
        XGrabKey(other, XKeysymToKeycode(other, XK_d), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(other, False);
        return true;
      },
  });
  for (auto& step : pages.settle("main", configure_call("control_option_d"), taken)) steps.push_back(step);
  steps.push_back([&] {
    shell.request_exit(0);
    return true;
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last.substr(0, 600);
  if (other != nullptr) XCloseDisplay(other);
  ASSERT_TRUE(configured.starts_with("ok|")) << configured;
  EXPECT_NE(configured.find("\"registered\":true"), std::string::npos) << configured;
  EXPECT_EQ(first, std::to_string(720 + (720 - 620) / 2) + " 6");
  EXPECT_TRUE(small_panel(size)) << "the panel measured " << size;
  std::string heard = "\npanel " + panel_heard + "\nmain " + main_heard;
  EXPECT_TRUE(reported.starts_with("error|")) << reported << heard;
  EXPECT_NE(reported.find("Ostrel Agent is not ready yet. Open Ostrel to finish setup."), std::string::npos) << reported << heard;
  ASSERT_TRUE(taken.starts_with("ok|")) << taken;
  EXPECT_NE(taken.find("Another app already uses this shortcut. Choose a different one."), std::string::npos) << taken;
  service.child.kill();
  fs::remove_all(data);
}

// An application on the real X11 input bridge, in a shell of memory; it
// ends as the program's does when it is dropped.
struct InputApp {
  testing::FakeShell shell;
  std::shared_ptr<app::AppCore> core = std::make_shared<app::AppCore>(shell, app::AppOptions{});
  app::AppHandle app{core};

  InputApp() {
    ostrel::testing::register_program_states(core->states);
    computer_input::install(app, computer_input::make_x11_input_bridge());
    auto& state = app.state<computer_input::ComputerInputState>();
    std::lock_guard guard(state.settings_lock);
    state.settings.quick_ask = true;
  }
  ~InputApp() { core->shut_down(); }
};

// The bridge's callbacks serve the application that installed last and do
// not keep it: the first one is freed when its run ends, Quick Ask's hot
// key after that reaches no one, and once a second one has installed it
// opens that one's panel, placed through its real bridge.
TEST(QuickAsk, TheBridgesCallbacksEndWithTheirApplication) {
  auto first = std::make_unique<InputApp>();
  ASSERT_TRUE(first->app.state<computer_input::ComputerInputState>().bridge) << "no X display for the bridge";
  std::weak_ptr<app::AppCore> ended = first->app.weak();
  first.reset();
  EXPECT_TRUE(ended.expired()) << "the first application outlived its run";
  computer_input::on_hotkey(computer_input::kQuickAskSlot);

  InputApp second;
  computer_input::on_hotkey(computer_input::kQuickAskSlot);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!second.shell.has_window(kPanel) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(second.shell.has_window(kPanel)) << "the hot key did not reach the application that installed last";
}

}  // namespace
}  // namespace ostrel::gtk_shell
