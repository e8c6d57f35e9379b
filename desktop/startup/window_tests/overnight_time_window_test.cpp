// Overnight's time typed as a person types it, in the real window on a
// private X server with openbox: the owner signs in through the local account
// service program, turns Overnight on in Settings → Ostrel Overnight and
// types into the time field with xdotool, key by key, each key pressed
// briefly as a person presses it: 2250 with 150 ms and with 2 s between
// keys, 22 Tab 50, 22:50 and 22 Right 50 (each after a different time, so
// that every typing changes the time), then Down seven times. Each time, the field, the schedule's next run and the timer unit's
// OnCalendar line name the time the person typed, the unit was written once
// for it (one `systemctl enable`), and the field was never disabled.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/app/overnight_state.h"
#include "desktop/assistant/overnight/run_services.h"
#include "desktop/assistant/overnight/tests/fake_programs.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/startup/entry.h"
#include "desktop/startup/window_tests/sign_in_support.h"

// Last: the X headers' macros (Status, None) clash with the names above.
#include "desktop/startup/window_tests/x11_session.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;

std::string page(const std::string& body) { return page_script(kPressHelpers, body); }

// The time field focused afresh, at its hour, as a click into the field's
// start leaves it, once the window has the keyboard: "focused", or what is
// still missing. (Focus kept from the typing before would stay on the
// minute.)
const std::string kFocusTime = page(
    "var f = scope('Overnight time'); if (!f) return 'waiting: no field';"
    "if (!document.hasFocus()) return 'waiting: no focus';"
    "f.blur(); f.focus();"
    "return document.activeElement === f ? 'focused' : 'waiting: the field takes no focus';");

// "<the field's value>|<the schedule card's text>|<whether the field is disabled>".
const std::string kTimeState = page(
    "var f = scope('Overnight time'); var o = scope('Schedule');"
    "return f && o ? f.value + '|' + o.innerText.replace(/\\n/g, ' ') + '|' + f.disabled : 'waiting';");

// The OnCalendar time of the timer unit in `folder`, "HH:MM", or empty.
std::string unit_time(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".timer") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    std::smatch found;
    std::string body = text.str();
    if (std::regex_search(body, found, std::regex("OnCalendar=\\*-\\*-\\* (\\d\\d:\\d\\d):00"))) return found[1];
  }
  return "";
}

// How many times the timer was enabled, from the systemctl stand-in's log.
int enables(const fs::path& programs) {
  int count = 0;
  for (const auto& line : overnight::testing::lines_of(programs / "systemctl.log")) {
    if (line.find("enable --now") != std::string::npos) ++count;
  }
  return count;
}

// One typing of the time field: the keys xdotool sends, the pause between
// them, and the time the person means by them.
struct Typing {
  std::string name;
  std::vector<std::string> keys;
  int delay_ms;
  std::string meant;
};

// What a person pressing a key holds it for. (xdotool's own --delay holds
// each key for half the pause after it: a pause of 2 s would hold it past
// the keyboard's repeat delay, and the key would repeat.)
constexpr int kKeyHeldMs = 60;

std::string seconds_text(int ms) {
  std::string fraction = std::to_string(ms % 1000);
  return std::to_string(ms / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

// The xdotool command line of one typing: each key pressed briefly, then
// the typing's pause before the next.
std::vector<std::string> typed_keys(const Typing& typing) {
  std::vector<std::string> argv = {"/usr/bin/xdotool"};
  for (std::size_t i = 0; i < typing.keys.size(); ++i) {
    if (i > 0) argv.insert(argv.end(), {"sleep", seconds_text(std::max(typing.delay_ms - kKeyHeldMs, 0))});
    argv.insert(argv.end(), {"key", "--delay", std::to_string(kKeyHeldMs), typing.keys[i]});
  }
  return argv;
}

// What one typing left: the field, the schedule and the timer unit, and how
// many times the timer was enabled for it.
struct Typed {
  std::string field, schedule, unit, disabled_while_typing;
  int enabled = 0;
};

TEST(GtkShell, OvernightTimeTypedKeyByKeySavesTheTypedTime) {
  auto wm = process::Child::spawn({.argv = {"/usr/bin/openbox"}, .environment = process::current_environment(),
                                   .discard_stderr = true, .discard_stdout = true});
  ASSERT_TRUE(wm);
  ASSERT_TRUE(window_manager_running());
  char pattern[] = "/tmp/ostrel-overnight-time-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  fs::path programs = data / "programs";
  fs::path units = data / "units";
  fs::path png = data / "overnight-time.png";
  fs::create_directories(programs);

  LocalService service = start_service(data / "local-account-service");
  auto wired = std::make_shared<overnight::RunServices>();
  wired->limits.systemctl = overnight::testing::fake_systemctl(programs);
  wired->limits.systemd_inhibit = overnight::testing::fake_inhibit(programs);
  wired->limits.unit_folder = units;
  wired->limits.executable = fs::path("/bin/true");
  app::EntryParts parts = signed_in_parts(service, data);
  parts.assembled = [wired](const app::AppHandle& app) { app.state<overnight::OvernightState>().services = wired; };
  GtkShell shell({});

  const std::vector<Typing> typings = {
      {"2250, 150 ms apart", {"2", "2", "5", "0"}, 150, "22:50"},
      {"0730, 150 ms apart", {"0", "7", "3", "0"}, 150, "07:30"},
      {"2250, 2 s apart", {"2", "2", "5", "0"}, 2000, "22:50"},
      {"07 Tab 30", {"0", "7", "Tab", "3", "0"}, 150, "07:30"},
      {"22 Tab 50", {"2", "2", "Tab", "5", "0"}, 150, "22:50"},
      {"07:30", {"0", "7", "colon", "3", "0"}, 150, "07:30"},
      {"22:50", {"2", "2", "colon", "5", "0"}, 150, "22:50"},
      {"07 Right 30", {"0", "7", "Right", "3", "0"}, 150, "07:30"},
      {"22 Right 50", {"2", "2", "Right", "5", "0"}, 150, "22:50"},
      {"Down seven times, 150 ms apart", std::vector<std::string>(7, "Down"), 150, "15:50"},
  };
  std::vector<int> enables_before(typings.size());
  std::vector<Typed> typed(typings.size());
  std::vector<std::string> focus(typings.size());

  SignInPages signin;
  std::string settings, switched, scheduled, last_seen;
  bool captured = false;
  std::atomic<bool> keys_sent{false};
  std::thread keys;
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(steps.end(), {
                                pages.read_until("main", page("return press('Ostrel navigation', 'Settings');"), pressed, settings),
                                pages.read_until("main", page(settings_entry_body("Ostrel Overnight")), pressed, settings),
                                pages.read_until("main", page(kOvernightOnBody), pressed, switched),
                                pages.read_until("main", page(kOvernightScheduledBody),
                                                 noting_start(last_seen, {"on|"}), scheduled),
                            });
  for (std::size_t i = 0; i < typings.size(); ++i) {
    const Typing& typing = typings[i];
    Typed& out = typed[i];
    steps.insert(
        steps.end(),
        {
            // The window has the keyboard and the field the focus, as after a click into it.
            pages.read_until("main", kFocusTime,
                             [&last_seen](const std::string& s) {
                               last_seen = "focus: " + s;
                               if (s == "focused") return true;
                               if (!s.empty()) tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Ostrel$", "windowactivate"});
                               return false;
                             },
                             focus[i]),
            // The keys go off the loop, so that the window takes each as it comes.
            [&, typing, i] {
              enables_before[i] = enables(programs);
              keys_sent = false;
              std::vector<std::string> argv = typed_keys(typing);
              keys = std::thread([argv, &keys_sent] {
                tool(argv);
                keys_sent = true;
              });
              return true;
            },
            // While they go, the field stays usable.
            [&] {
              if (keys_sent) {
                keys.join();
                return true;
              }
              shell.evaluate("main", kTimeState, [&out](std::expected<std::string, std::string> s) {
                if (s && s->ends_with("|true")) out.disabled_while_typing = *s;
              });
              return false;
            },
            // Once the keys are sent, the field, the schedule and the timer
            // unit come to the typed time.
            pages.read_until("main", kTimeState,
                             [&, units, typing](const std::string& s) {
                               last_seen = typing.name + ": " + s + " unit " + unit_time(units);
                               return s.starts_with(typing.meant + "|") && s.find(" at " + typing.meant) != std::string::npos &&
                                      unit_time(units) == typing.meant;
                             },
                             out.schedule),
            [&, units, programs, i] {
              out.field = out.schedule.substr(0, 5);
              out.unit = unit_time(units);
              out.enabled = enables(programs) - enables_before[i];
              return true;
            },
        });
  }
  steps.push_back(capture_and_exit(shell, png, captured));
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script, std::chrono::seconds(200)); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen.substr(0, 1500);
  if (keys.joinable()) keys.join();
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  for (std::size_t i = 0; i < typings.size(); ++i) {
    EXPECT_EQ(typed[i].disabled_while_typing, "") << typings[i].name;
    EXPECT_EQ(typed[i].field, typings[i].meant) << typings[i].name << ": " << typed[i].schedule;
    EXPECT_EQ(typed[i].unit, typings[i].meant) << typings[i].name;
    EXPECT_EQ(typed[i].enabled, 1) << typings[i].name << ": the timer was written once per typed time";
  }
  expect_picture_and_clean_up(service, data, png, captured);
}

}  // namespace
}  // namespace ostrel::gtk_shell
