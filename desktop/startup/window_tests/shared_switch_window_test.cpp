// Sections switched on the shared screen while the page before still loads
// and settles, on a private X server, against the local account service
// whose web app answers 0.6 s late, as one across the internet does: the
// owner presses one shared section and then, before its page has reported
// in, another. Each time the section marked in the sidebar must be the one
// whose page the child shows, drawn, with that page's own load time in the
// status, and it must stay so once the earlier page's reports are due.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/shell/gtk/gtk_child_views.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/shared_web_state.h"
#include "desktop/startup/window_tests/sign_in_support.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How late the web app answers, and how long a page may take, once asked
// for, to show on a loaded machine.
constexpr char kWebDelayMs[] = "600";
constexpr auto kShownWithin = std::chrono::seconds(25);
// How long a shown page must stay as it is: past every report the page
// before could still send.
constexpr milliseconds kHeld(2500);

struct Section {
  std::string label;  // in the sidebar
  std::string title;  // the local web app's name of its page
};
const Section kToday{"Today", "home"}, kContacts{"Contacts", "contacts"}, kCalendar{"Calendar", "calendar"};

// One switch: `first` pressed, then `second` after `gap`, while the first
// page is loading or its probe is out.
struct Switch {
  Section first, second;
  milliseconds gap;
};

// What the test saw when a page was shown, or when it gave up.
struct Seen {
  bool visible = false;
  std::size_t colours = 0;
  std::string title, marked, status;
  std::string text() const {
    return "child shown " + std::to_string(visible) + ", " + std::to_string(colours) + " colours, title '" + title +
           "', marked '" + marked + "', status '" + status + "'";
  }
};

// The seconds of a status "Shared Ostrel · <s>s page load", or none.
std::optional<double> load_seconds(const std::string& status) {
  auto dot = status.find("\xC2\xB7 ");
  auto end = status.find("s page load");
  if (dot == std::string::npos || end == std::string::npos || end < dot + 3) return std::nullopt;
  std::string number = status.substr(dot + 3, end - dot - 3);
  char* stop = nullptr;
  double seconds = std::strtod(number.c_str(), &stop);
  if (number.empty() || stop != number.c_str() + number.size()) return std::nullopt;
  return seconds;
}

TEST(GtkShell, SectionsSwitchedWhileThePageBeforeSettlesShowTheirOwnPages) {
  fs::path data = test_folder("shared-switch");
  LocalService service = start_service(data / "local-account-service", {"--web-delay", kWebDelayMs});
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  auto* views = static_cast<GtkChildViews*>(shell.child_web_views());

  const fs::path png = data / "child.png";
  // The section marked in the sidebar and the shared screen's status.
  const std::string frame_js =
      "(function () {"
      "  var marked = document.querySelector('.os-sidebar [aria-current=page]');"
      "  var status = document.querySelector('.os-shared-status');"
      "  return (marked ? marked.innerText.trim() : '') + '|' + (status ? status.innerText.trim() : '');"
      "})()";
  SignInPages signin;
  Seen seen;
  std::vector<std::string> shown;  // "<section>|<status>", each page shown
  std::string failure;

  auto look = [&](Seen& out) {
    out.visible = views->exists(shared_web::kChildLabel) && views->visible(shared_web::kChildLabel);
    out.title = views->title(shared_web::kChildLabel);
    out.colours = out.visible && views->capture_png(shared_web::kChildLabel, png.string()) ? colours_in(png, true) : 0;
    shell.evaluate("main", frame_js, [&out](std::expected<std::string, std::string> r) {
      std::string s = r.value_or("?|?");
      auto bar = s.find('|');
      out.marked = s.substr(0, bar);
      out.status = bar == std::string::npos ? "" : s.substr(bar + 1);
    });
  };
  auto is_shown = [](const Seen& s, const Section& section) {
    return s.visible && s.colours > kMinColours && s.title.ends_with("\xC2\xB7 " + section.title) &&
           s.marked == section.label;
  };

  // Presses a section of the sidebar, as the owner does.
  auto press_step = [&](const Section& section) -> Script::Step {
    return [&shell, label = section.label] {
      shell.evaluate("main",
                     "(function () { var b = Array.from(document.querySelectorAll('.os-sidebar .os-sidebar-entry'))"
                     ".filter(function (x) { return x.innerText.trim() === " + js_text(label) + "; })[0];"
                     " if (b) b.click(); return b ? 'pressed' : 'missing'; })()",
                     [](auto) {});
      return true;
    };
  };
  auto wait_step = [](milliseconds wait) -> Script::Step {
    return [wait, until = std::optional<Clock::time_point>()]() mutable {
      if (!until) until = Clock::now() + wait;
      return Clock::now() >= *until;
    };
  };
  // Done once `section`'s page shows, drawn, under its mark, with its load
  // time in the status, and stays so for kHeld; ends the run when it does
  // not within kShownWithin.
  auto shown_step = [&](const Section& section, std::string what) -> Script::Step {
    return [&, section, what, asked = std::optional<Clock::time_point>(), since = std::optional<Clock::time_point>(),
            last = std::optional<Clock::time_point>()]() mutable {
      if (!asked) asked = Clock::now();
      // A picture once every half second: drawing and counting it more often
      // would keep the window's own loop too busy to draw.
      if (last && Clock::now() - *last < milliseconds(500)) return false;
      last = Clock::now();
      look(seen);
      bool now = is_shown(seen, section);
      if (now && !since && seen.status.find("page load") != std::string::npos) {
        since = Clock::now();
        shown.push_back(section.label + "|" + seen.status);
      }
      if (since && !now) {
        failure = what + ": " + section.label + "'s page went away: " + seen.text();
        shell.request_exit(1);
        return false;
      }
      if (since && Clock::now() - *since >= kHeld) return true;
      if (!since && Clock::now() - *asked > kShownWithin) {
        failure = what + ": " + section.label + "'s page was not shown: " + seen.text();
        shell.request_exit(1);
      }
      return false;
    };
  };

  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.push_back(signed_in_step(shell, signin));
  steps.push_back(shown_step(kToday, "after sign-in"));
  const std::vector<Switch> switches = {
      {kContacts, kCalendar, milliseconds(800)},  {kToday, kContacts, milliseconds(1000)},
      {kCalendar, kToday, milliseconds(1200)},    {kContacts, kCalendar, milliseconds(1400)},
      {kToday, kContacts, milliseconds(900)},     {kCalendar, kToday, milliseconds(1100)},
  };
  for (const auto& s : switches) {
    const std::string what =
        s.second.label + " pressed " + std::to_string(s.gap.count()) + " ms after " + s.first.label;
    steps.push_back(press_step(s.first));
    steps.push_back(wait_step(s.gap));
    steps.push_back(press_step(s.second));
    steps.push_back(shown_step(s.second, what));
  }
  steps.push_back([&] {
    shell.request_exit(0);
    return true;
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_EQ(failure, "") << "shown before: " << shown.size();
  ASSERT_EQ(shown.size(), switches.size() + 1);
  // Each page's own load time: the web app takes 0.6 s to answer.
  for (const auto& s : shown) {
    auto seconds = load_seconds(s.substr(s.find('|') + 1));
    ASSERT_TRUE(seconds) << s;
    EXPECT_GE(*seconds, 0.5) << s;
  }
  service.child.kill();
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
