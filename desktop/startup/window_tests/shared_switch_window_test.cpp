// Sections switched on the shared screen while the page before still loads
// and settles, on a private X server, against the local account service
// whose web app answers 0.6 s late, as one across the internet does: the
// owner presses one shared section, or follows a contact's link, and then,
// before that page has reported in, presses another or follows the link.
// Each time the section marked in the sidebar must be the one whose page the
// child shows, drawn, with that page's own load time in the status, and it
// must stay so once the earlier page's reports are due. Pressing the marked
// section again keeps the page as it is, and Reload loads the page shown
// again, also when it is pressed before that page has come.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/shell/deep_links.h"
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
// before could still send (its document, its probe's answer 0.6 s later and
// its drawing).
constexpr milliseconds kHeld(2500);
// The whole road, past the script's usual limit: a dozen pages at 0.6 s and
// more each on a loaded machine.
constexpr auto kRoadBudget = std::chrono::seconds(220 * kScriptSlowdown);

// What the owner does: press a section of the sidebar, or follow a link
// from outside. `label` is the section marked for its page and `title` the
// local web app's name of that page.
struct Move {
  std::string label, title;
  std::string link;  // none: the section is pressed
};
const Move kToday{"Today", "home", ""}, kContacts{"Contacts", "contacts", ""}, kCalendar{"Calendar", "calendar", ""};
const Move kAda{"Contacts", "contacts \xC2\xB7 Ada Lovelace", "ostrel://open?url=https%3A%2F%2Flocalhost%2Fcontacts%2Fada"};

// What follows once the second page is asked for.
enum class Then {
  Nothing,
  PressedAgain,         // shown, its section is pressed again: the page stays as it is
  Reloaded,             // shown, Reload: the page is loaded again and shown
  ReloadedBeforeShown,  // Reload pressed while the page has not come yet
};

// One switch: `first`, then `second` after `gap`, while the first page is
// loading or its probe is out.
struct Switch {
  Move first, second;
  milliseconds gap;
  Then then = Then::Nothing;
};

// What the test saw when a page was shown, or when it gave up.
struct Seen {
  bool visible = false;
  std::size_t colours = 0;
  std::string title, marked, status;
  std::string said;  // the shared screen's alerts and the cover, for a failure
  std::string text() const {
    return "child shown " + std::to_string(visible) + ", " + std::to_string(colours) + " colours, title '" + title +
           "', marked '" + marked + "', status '" + status + "', said '" + said.substr(0, 300) + "'";
  }
};

// Put before the title of the document shown, so that the test can tell it
// from the next document of the same page.
constexpr char kKeptMark[] = "kept ";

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

std::string name_of(const Move& m) { return m.link.empty() ? m.label : "the link to " + m.title; }

TEST(GtkShell, SectionsSwitchedWhileThePageBeforeSettlesShowTheirOwnPages) {
  fs::path data = test_folder("shared-switch");
  const fs::path seed = data / "seed.json";
  std::ofstream(seed) << R"({"contacts": [{"name": "Ada Lovelace", "email": "ada@example.com"}]})";
  LocalService service =
      start_service(data / "local-account-service", {"--seed", seed.string(), "--web-delay", kWebDelayMs});
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  std::optional<app::AppHandle> handle;
  parts.assembled = [&handle](const app::AppHandle& h) { handle = h; };
  auto* views = static_cast<GtkChildViews*>(shell.child_web_views());

  const fs::path png = data / "child.png";
  // The section marked in the sidebar and the shared screen's status.
  const std::string frame_js =
      "(function () {"
      "  var marked = document.querySelector('.os-sidebar [aria-current=page]');"
      "  var status = document.querySelector('.os-shared-status');"
      "  var said = Array.from(document.querySelectorAll('.os-shared-screen [role=alert], .os-cover'))"
      "    .map(function (e) { return e.innerText.trim(); }).join(' / ');"
      "  return (marked ? marked.innerText.trim() : '') + '|' + (status ? status.innerText.trim() : '') + '|' + said;"
      "})()";
  SignInPages signin;
  Seen seen;
  std::vector<std::string> shown;  // "<what>|<status>", each page shown
  std::string failure;

  auto look = [&](Seen& out) {
    out.visible = views->exists(shared_web::kChildLabel) && views->visible(shared_web::kChildLabel);
    out.title = views->title(shared_web::kChildLabel);
    out.colours = out.visible && views->capture_png(shared_web::kChildLabel, png.string()) ? colours_in(png, true) : 0;
    shell.evaluate("main", frame_js, [&out](std::expected<std::string, std::string> r) {
      std::string s = r.value_or("?|?");
      auto bar = s.find('|');
      auto next = bar == std::string::npos ? bar : s.find('|', bar + 1);
      out.marked = s.substr(0, bar);
      out.status = bar == std::string::npos ? "" : s.substr(bar + 1, next == std::string::npos ? next : next - bar - 1);
      out.said = next == std::string::npos ? "" : s.substr(next + 1);
    });
  };
  // The page of `m` in the child, under its section; drawn when it first
  // shows, after which a capture taken while the view redraws may be plain.
  auto is_there = [](const Seen& s, const Move& m) {
    return s.visible && s.title.ends_with("\xC2\xB7 " + m.title) && s.marked == m.label;
  };
  auto fail = [&](std::string text) {
    if (failure.empty()) failure = std::move(text);
    shell.request_exit(1);
  };

  // Does what the owner does for `m`.
  auto move_step = [&](const Move& m) -> Script::Step {
    return [&shell, &handle, m] {
      if (!m.link.empty()) {
        deep_links::receive(*handle, {m.link});
        return true;
      }
      shell.evaluate("main",
                     "(function () { var b = Array.from(document.querySelectorAll('.os-sidebar .os-sidebar-entry'))"
                     ".filter(function (x) { return x.innerText.trim() === " + js_text(m.label) + "; })[0];"
                     " if (b) b.click(); return b ? 'pressed' : 'missing'; })()",
                     [](auto) {});
      return true;
    };
  };
  auto reload_step = [&shell]() -> Script::Step {
    return [&shell] {
      shell.evaluate("main",
                     "(function () { var b = Array.from(document.querySelectorAll('.os-shared-bar button'))"
                     ".filter(function (x) { return x.innerText.trim() === 'Reload'; })[0];"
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
  // Marks the document shown, so that a later look tells whether it is
  // still the same document; done once the child's title carries the mark.
  auto mark_step = [&]() -> Script::Step {
    return [views, asked = false]() mutable {
      if (!asked) {
        asked = true;
        views->evaluate(shared_web::kChildLabel,
                        std::string("document.title = ") + js_text(kKeptMark) + " + document.title; 0", [](auto) {});
      }
      return views->title(shared_web::kChildLabel).starts_with(kKeptMark);
    };
  };
  // Done once `m`'s page shows, drawn, under its mark, with its load time in
  // the status, and stays so for kHeld; ends the run when it does not
  // within kShownWithin. With Fresh, only a document other than the one
  // marked counts; with Kept, only the one marked, which is shown already
  // and must never go away.
  enum class Document { Any, Fresh, Kept };
  auto shown_step = [&](const Move& m, std::string what, Document document = Document::Any) -> Script::Step {
    return [&, m, what, document, asked = std::optional<Clock::time_point>(),
            since = std::optional<Clock::time_point>(), last = std::optional<Clock::time_point>()]() mutable {
      if (!asked) asked = Clock::now();
      // A picture once every half second: drawing and counting it more often
      // would keep the window's own loop too busy to draw.
      if (last && Clock::now() - *last < milliseconds(500)) return false;
      last = Clock::now();
      look(seen);
      bool marked = seen.title.starts_with(kKeptMark);
      bool there = is_there(seen, m) && (document == Document::Any || marked == (document == Document::Kept));
      if (!since && there && seen.colours > kMinColours && seen.status.find("page load") != std::string::npos) {
        since = Clock::now();
        shown.push_back(what + "|" + seen.status);
      }
      if ((since || document == Document::Kept) && !there) {
        fail(what + ": " + name_of(m) + "'s page went away: " + seen.text());
        return false;
      }
      if (since && Clock::now() - *since >= kHeld) return true;
      if (!since && Clock::now() - *asked > kShownWithin) {
        fail(what + ": " + name_of(m) + "'s page was not shown: " + seen.text());
      }
      return false;
    };
  };

  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.push_back(signed_in_step(shell, signin));
  steps.push_back(shown_step(kToday, "after sign-in"));
  // The gaps fall where the first page's document is parsed (0.6 s, once it
  // has answered) or its probe's answer comes (0.6 s after that), while the
  // second page's own answer is 0.6 s away.
  const std::vector<Switch> switches = {
      {kContacts, kCalendar, milliseconds(300)},
      {kToday, kContacts, milliseconds(700), Then::PressedAgain},
      {kCalendar, kToday, milliseconds(1000), Then::Reloaded},
      {kContacts, kAda, milliseconds(900), Then::Reloaded},
      {kAda, kCalendar, milliseconds(600)},
      {kToday, kAda, milliseconds(1200)},
      {kCalendar, kContacts, milliseconds(1100), Then::ReloadedBeforeShown},
      {kContacts, kToday, milliseconds(500), Then::PressedAgain},
      {kAda, kToday, milliseconds(1300)},
  };
  for (const auto& s : switches) {
    const std::string what = name_of(s.second) + " " + std::to_string(s.gap.count()) + " ms after " + name_of(s.first);
    steps.push_back(move_step(s.first));
    steps.push_back(wait_step(s.gap));
    steps.push_back(move_step(s.second));
    if (s.then == Then::ReloadedBeforeShown) {
      steps.push_back(wait_step(milliseconds(250)));
      steps.push_back(reload_step());
    }
    steps.push_back(shown_step(s.second, what));
    if (s.then == Then::PressedAgain) {
      steps.push_back(mark_step());
      steps.push_back(move_step(s.second));
      steps.push_back(shown_step(s.second, what + ", pressed again", Document::Kept));
    } else if (s.then == Then::Reloaded) {
      steps.push_back(mark_step());
      steps.push_back(reload_step());
      steps.push_back(shown_step(s.second, what + ", reloaded", Document::Fresh));
    }
  }
  steps.push_back([&] {
    shell.request_exit(0);
    return true;
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script, kRoadBudget); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_EQ(failure, "") << "shown before: " << shown.size();
  std::size_t expected = 1;
  for (const auto& s : switches) expected += s.then == Then::PressedAgain || s.then == Then::Reloaded ? 2 : 1;
  EXPECT_EQ(shown.size(), expected);
  // Each page's own load time: the web app takes 0.6 s to answer. A page
  // kept as it was keeps the time it came with.
  for (const auto& s : shown) {
    auto seconds = load_seconds(s.substr(s.rfind('|') + 1));
    ASSERT_TRUE(seconds) << s;
    EXPECT_GE(*seconds, 0.5) << s;
  }
  service.child.kill();
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
