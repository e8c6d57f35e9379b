// A newcomer's populated program, on a private X server: the local account
// service program started on a seed file of contacts and events, the real
// shell signed in through its password form, the real worker. Contacts
// lists the seeded contacts, Calendar shows today's seeded event in its
// grid and All events lists the seeded events, each on its first opening;
// an event created by hand in Account → "Offline archive & actions" then
// shows in both. None of these pages says it "could not" do something, and
// a capture of the window holds a picture, not an empty frame.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/startup/entry.h"
#include "desktop/startup/window_tests/sign_in_support.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;

constexpr char kSeed[] = R"({
  "contacts": [{"name": "Ada Lovelace", "email": "ada@example.com"},
               {"name": "Alan Turing", "phone": "+15550002"}],
  "events": [{"title": "Lunch with Ada", "event_date": "today", "time": "12:30"},
             {"title": "Chess club", "event_date": "today+40"}]
})";
constexpr char kCreated[] = "Tea with Alan";

// Page helpers: the button of a text inside a scope, clicked when enabled,
// a labelled field of a scope, a React-aware way to set a field's value, and
// the workspace's text.
const std::string kHelpers = kPressHelpers + kFieldHelper + kPutHelper +
    "var workspace = function () { return document.querySelector('section.os-workspace'); };";

std::string page(const std::string& body) { return page_script(kHelpers, body); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The workspace's text once nothing in it loads or syncs, "busy|…" before.
const std::string kSettledWorkspace = page(
    "var w = workspace(); if (!w) return 'busy|no workspace';"
    "if (w.querySelector('.ostrel-loading') || /Syncing|Refreshing/.test(w.innerText)) return 'busy|' + w.innerText;"
    "return w.getAttribute('aria-label') + '|' + w.innerText;");

// The Calendar's grid cell of today: "<its label>|<the page's text>" once
// today's events are counted and the day's list (today is selected) shows.
std::string today_cell(int events) {
  return page(
      "var w = workspace(); if (!w || w.getAttribute('aria-label') !== 'Calendar') return 'waiting|not calendar';"
      "var c = w.querySelector('[role=grid] [role=gridcell][aria-current=date]'); if (!c) return 'waiting|no today';"
      "var label = c.getAttribute('aria-label') || '';"
      // A refresh that failed on a busy machine is asked again, as a
      // person would, with the reason kept for the failure message.
      "var failed = /Calendar could not refresh[^\\n]*/.exec(w.innerText);"
      "if (label.indexOf(', " + std::to_string(events) + " events') < 0) {"
      "  if (failed) { press(null, 'Refresh calendar'); return 'waiting|' + label + '|' + failed[0]; }"
      "  return 'waiting|' + label; }"
      "if (c.getAttribute('aria-selected') !== 'true') { c.click(); return 'waiting|selecting today'; }"
      "if (w.querySelector('.ostrel-loading') || /Refreshing/.test(w.innerText)) return 'waiting|refreshing';"
      "return label + '|' + w.innerText;");
}

TEST(GtkShell, ShowsTheSeededAccountOfTheLocalServiceInContactsCalendarAndEvents) {
  char pattern[] = "/tmp/ostrel-local-account-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  fs::path png = data / "events.png";
  fs::create_directories(data / "home");
  std::ofstream(data / "seed.json") << kSeed;
  LocalService service = start_service(data / "local-account-service", {"--seed", (data / "seed.json").string()});
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;
  const std::string views = file_text(OSTREL_SCREENS_VIEWS);
  ASSERT_FALSE(views.empty()) << OSTREL_SCREENS_VIEWS;
  auto with_views = [&views](const std::string& call) {
    return "(function () { if (!window.__ostrelScreens) {" + views + "\n} return " + call + "; })()";
  };
  auto open = [&with_views](const std::string& name) {
    return with_views("window.__ostrelScreens.open(" + js_text(name) + ")");
  };
  auto ready = [](const std::string& s) { return s.starts_with("ready|"); };
  auto shows = [](std::vector<std::string> parts) {
    return [parts](const std::string& s) {
      if (s.starts_with("busy|") || s.starts_with("waiting|")) return false;
      for (const auto& p : parts) {
        if (!has(s, p)) return false;
      }
      return true;
    };
  };

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  SignInPages signin;
  std::string opened, contacts, calendar, events, action, filled, preview, reviewed, confirm, saved, closed;
  std::string calendar_after, events_after, last_seen;
  bool captured = false;
  Pages pages(shell);
  auto tracked = [&last_seen](AnswerCheck ok) { return noting(last_seen, std::move(ok)); };
  const std::string all_events = page("return press(null, 'All events');");
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(
      steps.end(),
      {
          [&] {
            if (signin.home.starts_with("home|")) return true;
            shell.request_exit(1);
            return false;
          },
          pages.read_until("main", open("contacts"), ready, opened),
          pages.read_until("main", kSettledWorkspace, tracked(shows({"Contacts|", "Ada Lovelace", "Alan Turing"})),
                           contacts),
          pages.read_until("main", open("calendar"), ready, opened),
          pages.read_until("main", today_cell(1), tracked(shows({"Lunch with Ada"})), calendar),
          pages.read_until("main", all_events, pressed, opened),
          pages.read_until("main", kSettledWorkspace, tracked(shows({"Lunch with Ada", "Chess club"})), events),
          // An event made by hand, today, saved to the account.
          open_settings_step(shell, signin, "{section: 'account'}"),
          pages.read_until("main", page("return press(null, 'Offline archive & actions');"), pressed, opened),
          pages.read_until("main", page("var a = field('Change by hand', 'Action'); if (!a) return 'waiting';"
                                        "put(a, 'log_event'); return 'chosen';"),
                           [](const std::string& s) { return s == "chosen"; }, action),
          pages.read_until("main", page("var t = field('Change by hand', 'Title'), d = field('Change by hand', 'Date');"
                                        "if (!t || !d) return 'waiting';"
                                        "var n = new Date(), day = n.getFullYear() + '-' + String(n.getMonth() + 1)"
                                        "  .padStart(2, '0') + '-' + String(n.getDate()).padStart(2, '0');"
                                        "put(t, " + js_text(kCreated) + "); put(d, day); return 'filled';"),
                           [](const std::string& s) { return s == "filled"; }, filled),
          pages.read_until("main", page("return press('Change by hand', 'Preview change');"), pressed, preview),
          pages.read_until("main", page("return press('Create event', 'Review change');"), pressed, reviewed),
          pages.read_until("main", page("return press('Create event', 'Confirm & save to Ostrel');"), pressed, confirm),
          pages.read_until("main", page("var c = scope('Create event'); return c ? c.innerText : 'waiting';"),
                           tracked([](const std::string& s) { return has(s, "Verified in Ostrel"); }), saved),
          pages.read_until("main", with_views("window.__ostrelScreens.close('settings')"),
                           [](const std::string& s) { return s == "closed"; }, closed),
          // Calendar still shows its events list.
          pages.read_until("main", page("return press(null, 'Back to calendar');"), pressed, opened),
          pages.read_until("main", today_cell(2), tracked(shows({"Lunch with Ada", kCreated})), calendar_after),
          pages.read_until("main", all_events, pressed, opened),
          pages.read_until("main", kSettledWorkspace, tracked(shows({"Lunch with Ada", "Chess club", kCreated})),
                           events_after),
          capture_and_exit(shell, png, captured),
      });
  Script script(std::move(steps));
  // The longest road of the window tests: sign-in, three pages, an event
  // made and confirmed by hand, and the pages again.
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script, std::chrono::seconds(220)); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen;
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  for (const std::string* text : {&contacts, &calendar, &events, &calendar_after, &events_after}) {
    EXPECT_FALSE(text->empty());
    EXPECT_FALSE(has(*text, "could not")) << *text;
  }
  expect_picture_and_clean_up(service, data, png, captured);
}

}  // namespace
}  // namespace ostrel::gtk_shell
