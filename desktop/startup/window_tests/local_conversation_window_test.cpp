// The local conversation panel of a long conversation, measured by bounding
// boxes in the real web view at 1200 × 800 and at 1440 × 900: signed in
// through the local account service over the screens' fixture home, whose
// Anna (iMessage) and Clara (WhatsApp) have 45 messages each. From each
// source page, "Read recent activity", then "View messages" on the person's
// row, as the owner opens it (the same page steps as scripts/screens). At
// each size the panel keeps to the window, its messages scroll inside it,
// it opens at the latest message with that message in view, its footer
// ("Show saved message attempts") is on screen with the panel's top, and no
// other part of it is cut short or runs into the messages.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/startup/entry.h"
#include "desktop/startup/window_tests/screens_fixture_home.h"
#include "desktop/startup/window_tests/sign_in_support.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;

struct WindowSize {
  int width;
  int height;
};
constexpr WindowSize kSizes[] = {{1200, 800}, {1440, 900}};

// The open panel once every message is listed: its box, its list's box and
// scroll, the last message's box and text, and the footer button's box.
const std::string kPanel =
    "(function () {"
    "var box = function (el) { var r = el.getBoundingClientRect();"
    "  return {l: r.left, t: r.top, r: r.right, b: r.bottom, w: r.width, h: r.height}; };"
    "var p = document.querySelector('section.ostrel-local-thread'); if (!p) return 'waiting|no panel';"
    "var l = p.querySelector('.ostrel-message-list'); if (!l) return 'waiting|no list';"
    "var m = l.querySelectorAll('.ostrel-thread-message');"
    "if (m.length < " + std::to_string(kLongConversation) + ") return 'waiting|' + m.length + ' messages';"
    "var last = m[m.length - 1];"
    "var more = Array.from(p.querySelectorAll('button')).filter(function (b) {"
    "  return (b.innerText || '').trim() === 'Show saved message attempts'; })[0];"
    "if (!more) return 'waiting|no footer button';"
    // The panel's other parts, each as its text and box, and whether its
    // text needs more height than its box has.
    "var parts = Array.from(p.children).filter(function (c) { return c !== l; }).map(function (c) {"
    "  return {text: (c.innerText || '').trim().slice(0, 40), box: box(c), cut: c.scrollHeight > c.clientHeight + 1}; });"
    "var f = p.querySelector('.ostrel-local-thread-footer'); if (!f) return 'waiting|no footer';"
    "return JSON.stringify({panel: box(p), list: box(l), footer: box(f), scrollHeight: l.scrollHeight, clientHeight: l.clientHeight, parts: parts,"
    "  scrollTop: l.scrollTop, last: box(last), lastText: (last.innerText || '').trim(), more: box(more),"
    "  first: (m[0].innerText || '').trim(), window: [innerWidth, innerHeight]});"
    "})()";

// Closes the open panel, so that the next size opens it afresh.
const std::string kClose =
    "(function () {"
    "var p = document.querySelector('section.ostrel-local-thread'); if (!p) return 'closed';"
    "var b = Array.from(p.querySelectorAll('button')).filter(function (x) {"
    "  return (x.innerText || '').trim() === 'Close conversation'; })[0];"
    "if (b && !b.disabled) b.click(); return 'waiting|closing';"
    "})()";

struct View {
  std::string name;    // the screens view that opens the panel
  std::string latest;  // the text of the conversation's latest message
};

struct Measured {
  WindowSize size;
  std::string view, width, read;
};

json::Json parsed(const std::string& text) { return json::parse_strict(text).value_or(json::Json::object()); }

void expect_panel(const Measured& m, const View& view) {
  const std::string at = view.name + " at " + std::to_string(m.size.width) + " x " + std::to_string(m.size.height) + ": ";
  EXPECT_EQ(m.width, std::to_string(m.size.width)) << at << "the page kept another width";
  json::Json r = parsed(m.read);
  ASSERT_TRUE(r.contains("panel")) << at << m.read;
  const double height = m.size.height;
  EXPECT_LE(r["panel"]["h"].get<double>(), height) << at << "the panel grows past the window: " << m.read;
  EXPECT_GT(r["scrollHeight"].get<double>(), r["clientHeight"].get<double>() + 1)
      << at << "the messages do not scroll inside the panel: " << m.read;
  EXPECT_GE(r["clientHeight"].get<double>(), 150) << at << "the messages have no room: " << m.read;
  EXPECT_GE(r["scrollTop"].get<double>() + r["clientHeight"].get<double>(), r["scrollHeight"].get<double>() - 2)
      << at << "the panel did not open at its latest message: " << m.read;
  EXPECT_NE(r.value("lastText", "").find(view.latest), std::string::npos) << at << m.read;
  EXPECT_NE(r.value("first", "").find(earlier_line(1)), std::string::npos) << at << m.read;
  const auto& list = r["list"];
  const auto& last = r["last"];
  EXPECT_GE(last["t"].get<double>(), list["t"].get<double>() - 1) << at << "the latest message is out of view: " << m.read;
  EXPECT_LE(last["b"].get<double>(), list["b"].get<double>() + 1) << at << "the latest message is out of view: " << m.read;
  EXPECT_LE(r["more"]["b"].get<double>(), std::min(height, r["footer"]["b"].get<double>() + 1))
      << at << "the panel's footer is out of reach: " << m.read;
  // Nothing else of the panel runs into its messages, and none of its texts
  // (the header, the coverage, the footer) is cut short.
  for (const auto& part : r["parts"]) {
    const auto& b = part["box"];
    bool apart = b["b"].get<double>() <= list["t"].get<double>() + 1 || b["t"].get<double>() >= list["b"].get<double>() - 1;
    EXPECT_TRUE(apart) << at << "\"" << part.value("text", "") << "\" runs into the messages: " << m.read;
    EXPECT_FALSE(part.value("cut", true)) << at << "\"" << part.value("text", "") << "\" is cut short: " << m.read;
  }
  EXPECT_GE(r["more"]["t"].get<double>(), 0) << at << m.read;
}

TEST(GtkShell, LongLocalConversationKeepsToTheWindowAndOpensAtItsLatestMessage) {
  char pattern[] = "/tmp/ostrel-local-conversation-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  fs::path home = data / "home";
  build_fixture_home(home);
  ::setenv("HOME", home.c_str(), 1);
  const std::string views = file_text(OSTREL_SCREENS_VIEWS);
  ASSERT_FALSE(views.empty()) << OSTREL_SCREENS_VIEWS;
  auto with_views = [&views](const std::string& call) {
    return "(function () { if (!window.__ostrelScreens) {" + views + "\n} return " + call + "; })()";
  };
  auto ready = [](const std::string& s) { return s.starts_with("ready|"); };
  auto measured = [](const std::string& s) { return !s.empty() && s.front() == '{'; };
  auto closed = [](const std::string& s) { return s == "closed"; };

  const std::vector<View> shown = {
      {"imessage-local-conversation", "The view from the top"},
      {"whatsapp-local-conversation", "Thank you so much!"},
  };

  LocalService service = start_service(data / "local-account-service");
  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  SignInPages signin;
  std::string granted, opened, ignored;
  std::vector<Measured> results;
  for (const auto& size : kSizes) {
    for (const auto& view : shown) results.push_back(Measured{size, view.name, "", ""});
  }
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.push_back([&] {
    if (signin.home.starts_with("home|")) return true;
    shell.request_exit(1);
    return false;
  });
  steps.push_back(pages.read_until("main", with_views("window.__ostrelScreens.prepare()"), ready, granted));
  for (Measured& m : results) {
    steps.insert(steps.end(),
                 {
                     [&shell, &m] {
                       shell.set_window_size("main", m.size.width, m.size.height);
                       return true;
                     },
                     pages.read_until("main", "String(innerWidth)",
                                      [w = std::to_string(m.size.width)](const std::string& s) { return s == w; }, m.width),
                     pages.read_until("main", with_views("window.__ostrelScreens.open(" + js_text(m.view) + ")"), ready,
                                      opened),
                     pages.read_until("main", kPanel, measured, m.read),
                     pages.read_until("main", kClose, closed, ignored),
                 });
  }
  steps.push_back([&shell] {
    shell.request_exit(0);
    return true;
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script, std::chrono::seconds(240)); };
  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);

  for (const auto& m : results) {
    for (const auto& view : shown) {
      if (view.name == m.view) expect_panel(m, view);
    }
  }
  service.child.kill();
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
