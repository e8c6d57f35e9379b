// The layout a person sees, measured by bounding boxes in the real web view
// at 1440 × 900: signed in through the local account service over a home
// folder of fixture stores, with read access to its apps. After the sign-in
// the chat pane and its composer are on screen and the shared screen's web
// view does not lie over them; the Calendar's month is a grid of 7 columns
// and 6 rows under one row of weekday heads; the Inbox's filter chips keep a
// gap and a conversation row's name, time and badge do not touch; the chat's
// model menu and its "Runtime & model settings" dialog fit the window. The
// views are opened by the same page steps as scripts/screens.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.h"
#include "desktop/startup/entry.h"
#include "desktop/shell/gtk/gtk_child_views.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/window_tests/screens_fixture_home.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/shell/shared_web_state.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1440;
constexpr int kHeight = 900;
// The smallest space between two parts that must not touch.
constexpr double kMinGap = 4;

std::string views_script() {
  std::ifstream in(OSTREL_SCREENS_VIEWS, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The page's helpers for boxes, then `body`.
std::string measure(const std::string& body) {
  return "(function () {"
         "var box = function (el) { var r = el.getBoundingClientRect();"
         "  return {l: r.left, t: r.top, r: r.right, b: r.bottom, w: r.width, h: r.height}; };"
         "var meets = function (a, b) { return a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b; };"
         "var fits = function (a) { return a.l >= 0 && a.t >= 0 && a.r <= innerWidth && a.b <= innerHeight; };" +
         body + "})()";
}

const std::string kChatPane = measure(
    "var p = document.querySelector('.os-chat-pane'), c = document.querySelector('.ostrel-buzz-composer');"
    "if (!p || !c) return 'waiting';"
    "return JSON.stringify({pane: box(p), composer: box(c), composerFits: fits(box(c)), window: [innerWidth, innerHeight]});");

const std::string kMonthGrid = measure(
    "var g = document.querySelector('[role=grid][aria-label=\"month calendar\"]'); if (!g) return 'waiting';"
    "var cells = Array.from(g.querySelectorAll('[role=gridcell]')).map(box);"
    "var heads = Array.from(g.querySelectorAll('[role=columnheader]')).map(box);"
    "var distinct = function (list, key) { return new Set(list.map(function (r) { return Math.round(r[key]); })).size; };"
    "var overlaps = 0;"
    "cells.forEach(function (a, i) { cells.slice(i + 1).forEach(function (b) { if (meets(a, b)) overlaps++; }); });"
    "return JSON.stringify({cells: cells.length, columns: distinct(cells, 'l'), rows: distinct(cells, 't'),"
    "  headRows: distinct(heads, 't'), headColumns: distinct(heads, 'l'), overlaps: overlaps,"
    "  narrowest: Math.min.apply(null, cells.map(function (r) { return r.w; }))});");

// The smallest horizontal space between neighbours on one line: chips, and
// the name, time and badge of each conversation row.
const std::string kInbox = measure(
    "var chips = Array.from(document.querySelectorAll('[aria-label=\"Filter conversations\"] .os-chip')).map(box);"
    "if (chips.length === 0) return 'waiting';"
    "var rows = Array.from(document.querySelectorAll('.os-conversation-row'));"
    "if (rows.length === 0) return 'waiting';"
    "var gap = function (list) { var least = 1e9, overlaps = 0;"
    "  list.forEach(function (a, i) { list.slice(i + 1).forEach(function (b) {"
    "    if (meets(a, b)) overlaps++;"
    "    if (Math.abs(a.t - b.t) < a.h / 2) least = Math.min(least, b.l >= a.l ? b.l - a.r : a.l - b.r); }); });"
    "  return {least: least, overlaps: overlaps}; };"
    "var chipGap = gap(chips), rowGap = 1e9, rowOverlaps = 0;"
    "rows.forEach(function (row) {"
    "  var parts = [row.querySelector('.os-row-title')].concat(Array.from(row.children).filter(function (c) {"
    "    return !c.classList.contains('os-grow') && c.getBoundingClientRect().width > 0; })).filter(Boolean).map(box);"
    "  var g = gap(parts); rowGap = Math.min(rowGap, g.least); rowOverlaps += g.overlaps; });"
    "return JSON.stringify({chips: chips.length, chipGap: chipGap.least, chipOverlaps: chipGap.overlaps,"
    "  rows: rows.length, rowGap: rowGap, rowOverlaps: rowOverlaps});");

std::string fits_of(const std::string& selector) {
  return measure("var d = document.querySelector(" + js_text(selector) + "); if (!d) return 'waiting';"
                 "var b = box(d); return JSON.stringify({fits: fits(b), width: b.w, height: b.h,"
                 " window: [innerWidth, innerHeight]});");
}

json::Json parsed(const std::string& text) { return json::parse_strict(text).value_or(json::Json::object()); }

TEST(GtkShell, ViewsKeepTheirLayoutInTheRealWebView) {
  char pattern[] = "/tmp/ostrel-layout-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  fs::path home = data / "home";
  build_fixture_home(home);
  ::setenv("HOME", home.c_str(), 1);
  const std::string views = views_script();
  ASSERT_FALSE(views.empty()) << OSTREL_SCREENS_VIEWS;
  auto with_views = [&views](const std::string& call) {
    return "(function () { if (!window.__ostrelScreens) {" + views + "\n} return " + call + "; })()";
  };
  auto open = [&with_views](const std::string& name) {
    return with_views("window.__ostrelScreens.open(" + js_text(name) + ")");
  };
  auto ready = [](const std::string& s) { return s.starts_with("ready|"); };
  auto measured = [](const std::string& s) { return !s.empty() && s.front() == '{'; };
  auto closed = [](const std::string& s) { return s == "closed"; };

  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;
  GtkShell shell({});
  auto* children = static_cast<GtkChildViews*>(shell.child_web_views());
  app::EntryParts parts = signed_in_parts(service, data);

  SignInPages signin;
  std::string granted, chat, opened, grid, inbox, menu, dialog, ignored;
  std::optional<std::array<int, 4>> shared;
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  std::optional<Clock::time_point> placed;
  std::optional<Clock::time_point> settling;
  steps.insert(
      steps.end(),
      {
          [&] {
            if (!signin.home.starts_with("home|")) {
              shell.request_exit(1);
              return false;
            }
            shell.set_window_size("main", kWidth, kHeight);
            return true;
          },
          // The shared screen is placed a moment after the cover leaves; its
          // box is read once it has been shown and laid out.
          [&] {
            if (!children->visible(shared_web::kChildLabel)) return false;
            if (!placed) placed = Clock::now();
            if (Clock::now() - *placed < std::chrono::milliseconds(1500)) return false;
            shared = children->allocation(shared_web::kChildLabel);
            return true;
          },
          pages.read_until("main", kChatPane, measured, chat),
          // On a busy machine the page may lay the shared screen out later:
          // its box is read again until it keeps clear of the chat pane, for
          // at most 30 seconds.
          [&] {
            json::Json c = parsed(chat);
            if (!shared || !c.contains("pane")) return true;
            if (!settling) settling = Clock::now();
            shared = children->allocation(shared_web::kChildLabel);
            if (shared && (*shared)[0] + (*shared)[2] <= c["pane"]["l"].get<double>() + 1) return true;
            return Clock::now() - *settling > std::chrono::seconds(30);
          },
          pages.read_until("main", with_views("window.__ostrelScreens.prepare()"), ready, granted),
          pages.read_until("main", open("calendar"), ready, opened),
          pages.read_until("main", kMonthGrid, measured, grid),
          pages.read_until("main", open("inbox-messages"), ready, opened),
          pages.read_until("main", kInbox, measured, inbox),
          pages.read_until("main", open("dialog-chat-model-menu"), ready, opened),
          pages.read_until("main", fits_of(".ostrel-model-menu"), measured, menu),
          pages.read_until("main", with_views("window.__ostrelScreens.close('dialog-chat-model-menu')"), closed, ignored),
          pages.read_until("main", open("dialog-chat-runtime-settings"), ready, opened),
          pages.read_until("main", fits_of(".ostrel-agent-settings"), measured, dialog),
          [&shell] {
            shell.request_exit(0);
            return true;
          },
      });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };
  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);

  // The chat pane and its composer are on screen, and nothing lies over them.
  json::Json c = parsed(chat);
  ASSERT_TRUE(c.contains("pane")) << chat;
  EXPECT_GE(c["pane"]["w"].get<double>(), 264) << chat;
  EXPECT_TRUE(c["composerFits"].get<bool>()) << chat;
  if (shared) {
    const auto& p = c["pane"];
    double right = (*shared)[0] + (*shared)[2];
    EXPECT_LE(right, p["l"].get<double>() + 1) << "the shared screen at x " << (*shared)[0] << ", width "
                                                << (*shared)[2] << " lies over the chat pane: " << chat;
  }

  json::Json g = parsed(grid);
  EXPECT_EQ(g.value("cells", 0), 42) << grid;
  EXPECT_EQ(g.value("columns", 0), 7) << grid;
  EXPECT_EQ(g.value("rows", 0), 6) << grid;
  EXPECT_EQ(g.value("headRows", 0), 1) << grid;
  EXPECT_EQ(g.value("headColumns", 0), 7) << grid;
  EXPECT_EQ(g.value("overlaps", -1), 0) << grid;
  EXPECT_GT(g.value("narrowest", 0.0), 40) << grid;

  json::Json i = parsed(inbox);
  EXPECT_GE(i.value("chips", 0), 2) << inbox;
  EXPECT_EQ(i.value("chipOverlaps", -1), 0) << inbox;
  EXPECT_GE(i.value("chipGap", 0.0), kMinGap) << inbox;
  EXPECT_GE(i.value("rows", 0), 1) << inbox;
  EXPECT_EQ(i.value("rowOverlaps", -1), 0) << inbox;
  EXPECT_GE(i.value("rowGap", 0.0), kMinGap) << inbox;

  EXPECT_TRUE(parsed(menu).value("fits", false)) << menu;
  json::Json d = parsed(dialog);
  EXPECT_TRUE(d.value("fits", false)) << dialog;
  EXPECT_LT(d.value("width", 1e9), kWidth - 2 * 24) << "the dialog spans the window: " << dialog;

  service.child.kill();
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
