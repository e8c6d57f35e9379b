// Overnight's time typed as a person types it, in the real window on a
// private X server with openbox: the owner signs in through the local account
// service program, turns Overnight on in Settings → Ostrel Overnight and
// types into the time field with xdotool, key by key: 22, Right, 50 with
// 150 ms between keys; 2250 with 150 ms between keys, and again with 2 s
// between keys; then Down seven times. Each time, once the keys have paused,
// the field, the schedule's next run and the timer unit's OnCalendar line
// name the same time, and the field was never disabled; 22 Right 50 is
// 22:50, and the seven Downs take seven hours off. (This web view's time
// field keeps typed digits in the hour until Right or a click moves to the
// minute: 2250 alone reads 23:00 in the field itself, and is saved so.)
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iostream>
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

// One typing of the time field: the keys xdotool sends and the pause
// between them.
struct Typing {
  std::string name;
  std::vector<std::string> keys;
  int delay_ms;
};

// What one typing left: the field, the schedule and the timer unit.
struct Typed {
  std::string field, schedule, unit, disabled_while_typing;
};

TEST(GtkShell, OvernightTimeTypedKeyByKeySavesWhatTheFieldShows) {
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
      {"22 Right 50, 150 ms apart", {"2", "2", "Right", "5", "0"}, 150},
      {"2250, 150 ms apart", {"2", "2", "5", "0"}, 150},
      {"2250, 2 s apart", {"2", "2", "5", "0"}, 2000},
      {"Down seven times, 150 ms apart", std::vector<std::string>(7, "Down"), 150},
  };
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
            [&, typing] {
              keys_sent = false;
              std::vector<std::string> argv = {"/usr/bin/xdotool", "key", "--delay", std::to_string(typing.delay_ms)};
              argv.insert(argv.end(), typing.keys.begin(), typing.keys.end());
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
            // Once the keys have paused, the field, the schedule and the
            // timer unit agree.
            pages.read_until("main", kTimeState,
                             [&, units](const std::string& s) {
                               last_seen = "time: " + s + " unit " + unit_time(units);
                               auto bar = s.find('|');
                               if (bar != 5) return false;
                               std::string time = s.substr(0, 5);
                               return s.find(" at " + time) != std::string::npos && unit_time(units) == time;
                             },
                             out.schedule),
            [&, units] {
              out.field = out.schedule.substr(0, 5);
              out.unit = unit_time(units);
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
    EXPECT_EQ(typed[i].unit, typed[i].field) << typings[i].name << ": " << typed[i].schedule;
    std::cout << typings[i].name << ": " << typed[i].field << "\n";
  }
  EXPECT_EQ(typed[0].field, "22:50") << typed[0].schedule;
  // Seven hours before what the slow typing left.
  if (typed[2].field.size() == 5) {
    char hour[8];
    std::snprintf(hour, sizeof hour, "%02d", (std::stoi(typed[2].field.substr(0, 2)) + 17) % 24);
    EXPECT_EQ(typed[3].field, hour + typed[2].field.substr(2)) << typed[3].schedule;
  }
  expect_picture_and_clean_up(service, data, png, captured);
}

}  // namespace
}  // namespace ostrel::gtk_shell
