// The layout a person sees, measured by bounding boxes in the real web view
// at the window's default size, 1200 × 800, and at 1440 × 900: signed in
// through the local account service over a home folder of fixture stores,
// with read access to its apps. At each size, after the sign-in the chat
// pane and its composer are on screen and the shared screen's web view does
// not lie over them; the Calendar's month is a grid of 7 columns and 6 rows
// under one row of weekday heads, with its toolbar on one line; the
// Timeline's parts keep a gap; the Inbox's filter chips keep a gap and a
// conversation row's name, time and badge do not touch, with the name
// readable; the Calendar's month title shows whole; a Messages
// conversation's reply panel keeps its note field inside its card and
// leaves the conversation room for its last messages below its wait line;
// once Messages' contact updates find Ostrel contacts with long names
// waiting a day for a reply, For you keeps its cards and their buttons
// inside the chat pane, its title whole beside its Dismiss button and its
// source line on at most two lines, and
// People to reply to shows every name whole;
// a source page opened from far down the Integrations catalogue opens at
// its top; the chat's model menu stays inside the chat pane and its
// "Runtime & model settings" dialog fits the window without squeezing its
// tool lines; the chat's activity status row is out of sight while it has
// nothing to say and opens its Run activity list under its label across the
// pane; and selects, checkboxes and radio buttons draw the dark
// theme's own frame, never the light native one. The views are opened by
// the same page steps as scripts/screens.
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

struct WindowSize {
  int width;
  int height;
};
// The window's default size first, then the larger one scripts/screens
// pictures by default.
constexpr WindowSize kSizes[] = {{1200, 800}, {1440, 900}};
// The smallest space between two parts that must not touch.
constexpr double kMinGap = 4;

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

// Today with people waiting for a reply: each For you card and its buttons
// across the chat pane, its title cut short or its Dismiss button pushed
// under it, how many lines each card's source line takes, and
// the names in People to reply to that their row cuts short.
const std::string kOwed = measure(
    "var pane = document.querySelector('.os-chat-pane');"
    "var people = document.querySelector('section[aria-label=\"People to reply to\"]');"
    "var cards = Array.from(document.querySelectorAll('section.os-for-you .os-suggestion'));"
    "if (!pane || !people || cards.length === 0) return 'waiting';"
    "var p = box(pane);"
    "var inside = function (a) { return a.w > 0 && a.l >= p.l - 1 && a.r <= p.r + 1; };"
    "var outside = [], reasons = [], cutTitles = [];"
    "cards.forEach(function (card) {"
    "  var title = card.getAttribute('aria-label');"
    "  if (!inside(box(card))) outside.push(title);"
    "  var head = card.querySelector('.os-row-title'), dismiss = card.querySelector('button[aria-label^=\"Dismiss\"]');"
    "  if (head && head.scrollWidth > head.clientWidth + 1) cutTitles.push(title);"
    "  if (head && dismiss && box(dismiss).t >= box(head).b) cutTitles.push(title + ' / its Dismiss button below it');"
    "  Array.from(card.querySelectorAll('button')).forEach(function (b) {"
    "    if (!inside(box(b))) outside.push(title + ' / ' + (b.getAttribute('aria-label') || b.innerText)); });"
    "  var reason = card.querySelector('p.os-muted');"
    "  if (!reason) return;"
    "  var line = parseFloat(getComputedStyle(reason).lineHeight) || parseFloat(getComputedStyle(reason).fontSize) * 1.2;"
    "  reasons.push({text: reason.innerText.trim(), lines: Math.round(reason.getBoundingClientRect().height / line)}); });"
    "var titles = Array.from(people.querySelectorAll('.os-reply-row .os-row-title'));"
    "return JSON.stringify({cards: cards.length, outside: outside, reasons: reasons, cutTitles: cutTitles,"
    "  names: titles.map(function (n) { return n.innerText.trim(); }),"
    "  cut: titles.filter(function (n) { return n.scrollWidth > n.clientWidth + 1; }).map(function (n) { return n.innerText.trim(); })});");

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
    "var cut = [];"
    "rows.forEach(function (row) {"
    "  var title = row.querySelector('.os-row-title');"
    "  var parts = Array.from(row.querySelectorAll('.os-conversation-line > *')).filter(function (c) {"
    "    return c.getBoundingClientRect().width > 0; }).map(box);"
    "  var g = gap(parts); rowGap = Math.min(rowGap, g.least); rowOverlaps += g.overlaps;"
    // A name shows whole, or at least its first 96 px.
    "  if (!title || title.clientWidth < Math.min(title.scrollWidth, 96) - 1) cut.push(row.getAttribute('aria-label')); });"
    // The rows drawn whole in the list's own scrolling box.
    "var list = document.querySelector('.os-inbox-list .os-virtual-list');"
    "var shown = list ? rows.filter(function (r) { var b = box(r), l = box(list); return b.t >= l.t - 1 && b.b <= l.b + 1; }) : [];"
    "return JSON.stringify({chips: chips.length, chipGap: chipGap.least, chipOverlaps: chipGap.overlaps,"
    "  rows: rows.length, rowGap: rowGap, rowOverlaps: rowOverlaps, cutNames: cut, rowsInView: shown.length});");

// The model menu's box, the chat pane's and the window's.
const std::string kModelMenu = measure(
    "var m = document.querySelector('.ostrel-model-menu'), p = document.querySelector('.os-chat-pane');"
    "if (!m || !p) return 'waiting';"
    "var b = box(m), q = box(p);"
    "return JSON.stringify({fits: fits(b), inPane: b.l >= q.l - 1 && b.r <= q.r + 1, menu: b, pane: q,"
    " window: [innerWidth, innerHeight]});");

// The runtime settings dialog's box, and its tool lines: a part of a line
// that is drawn narrower than its own text needs while its line has room to
// spare is squeezed beside another.
const std::string kRuntimeSettings = measure(
    "var d = document.querySelector('.ostrel-agent-settings'); if (!d) return 'waiting';"
    "var lines = Array.from(d.querySelectorAll('.ostrel-tool-line'));"
    "if (!d.querySelector('[aria-label=\"Gmail in chat\"]')) return 'waiting';"
    "var squeezed = [];"
    "lines.forEach(function (line) { var w = box(line).w;"
    "  Array.from(line.children).forEach(function (c) { var b = box(c); if (b.w === 0) return;"
    "    var before = c.style.width; c.style.width = 'max-content';"
    "    var natural = c.getBoundingClientRect().width; c.style.width = before;"
    "    if (b.w + 1 < natural && b.w < 0.9 * w) squeezed.push(line.getAttribute('aria-label') + ': '"
    "      + Math.round(b.w) + ' of ' + Math.round(w) + ' px, ' + (c.innerText || '').slice(0, 40)); }); });"
    "var b = box(d);"
    "return JSON.stringify({fits: fits(b), width: b.w, height: b.h, lines: lines.length, squeezed: squeezed,"
    " window: [innerWidth, innerHeight]});");

// The calendar's toolbar: how many lines its parts take, and whether it
// stays inside the calendar.
const std::string kCalendarToolbar = measure(
    "var t = document.querySelector('.os-home-calendar .os-toolbar'); if (!t) return 'waiting';"
    "var parts = Array.from(t.children).map(box).filter(function (b) { return b.w > 0; });"
    "var lines = [];"
    "parts.forEach(function (b) { var middle = (b.t + b.b) / 2;"
    "  if (!lines.some(function (l) { return middle > l.t && middle < l.b; })) lines.push(b); });"
    "var c = box(t.parentElement), title = t.querySelector('.os-row-title');"
    "return JSON.stringify({parts: parts.length, lines: lines.length,"
    " title: title ? title.innerText : '', titleClipped: !title || title.scrollWidth > title.clientWidth + 1,"
    " tops: parts.map(function (b) { return [Math.round(b.t), Math.round(b.h)]; }),"
    " inside: parts.every(function (b) { return b.r <= c.r + 1 && b.l >= c.l - 1; }),"
    " texts: Array.from(t.children).map(function (e) { return (e.innerText || '').trim(); })});");

// The Timeline's parts, top to bottom: the page's own and its days'. The
// least space between one and the next, and which two.
const std::string kTimeline = measure(
    "var h = Array.from(document.querySelectorAll('h1.os-page-title')).filter(function (e) {"
    "  return e.innerText.trim() === 'Timeline'; })[0];"
    "if (!h || !h.closest('header')) return 'waiting';"
    "var page = h.closest('header').parentElement;"
    "if (page.querySelector('.ostrel-loading') || !page.querySelector('[role=list]')) return 'waiting';"
    "var parts = Array.from(page.children).concat(Array.from(page.querySelectorAll('[role=list] > *')))"
    "  .filter(function (e) { return e.getAttribute('role') !== 'list' && box(e).h > 0; })"
    "  .sort(function (a, b) { return box(a).t - box(b).t; });"
    "var least = 1e9, between = '';"
    "for (var i = 1; i < parts.length; i++) { var g = box(parts[i]).t - box(parts[i - 1]).b;"
    "  if (g < least) { least = g; between = (parts[i - 1].innerText || '').slice(0, 30) + ' | ' + (parts[i].innerText || '').slice(0, 30); } }"
    "return JSON.stringify({parts: parts.length, least: least, between: between});");

// The selects, checkboxes and radio buttons on screen, and those drawn as
// native controls (a native appearance, or a light face in the dark theme).
const std::string kControls = measure(
    "var light = function (colour) { var v = (colour.match(/[0-9.]+/g) || []).map(Number);"
    "  if (v.length < 3 || (v.length > 3 && v[3] < 0.5)) return false;"
    "  return 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2] > 128; };"
    "var shown = Array.from(document.querySelectorAll('select, input[type=checkbox], input[type=radio]'))"
    "  .filter(function (e) { var b = box(e); return b.w > 0 && b.h > 0; });"
    "var native = shown.filter(function (e) { var s = getComputedStyle(e);"
    "  var look = s.webkitAppearance || s.appearance; return look !== 'none' || (!e.checked && light(s.backgroundColor)); })"
    "  .map(function (e) { return e.tagName.toLowerCase() + (e.type ? ' ' + e.type : '') + ' '"
    "    + (e.getAttribute('aria-label') || (e.closest('label') || {}).innerText || '').slice(0, 40); });"
    "return JSON.stringify({controls: shown.length, native: native});");

// The reply panel of a conversation: its note field's box and the card's.
const std::string kReplyPanel = measure(
    "var p = document.querySelector('section.ostrel-reply-draft'); if (!p) return 'waiting';"
    "var label = Array.from(p.querySelectorAll('label')).filter(function (l) {"
    "  return (l.innerText || '').trim().indexOf('What do you want to say?') === 0; })[0];"
    "var field = label && label.querySelector('input'); if (!field) return 'waiting';"
    "var c = box(p), f = box(field);"
    "var out = Array.from(p.querySelectorAll('button')).filter(function (b) { var r = box(b);"
    "  return r.r > r.l && (r.l < c.l - 0.5 || r.r > c.r + 0.5); }).map(function (b) { return (b.innerText || '').trim(); });"
    "var talk = p.closest('section.ostrel-conversation'); var list = talk && talk.querySelector('.ostrel-message-list');"
    "var wait = talk && talk.querySelector(':scope > .ostrel-reply-wait-line');"
    "var l = list ? box(list) : {t: 0, h: 0}; var w = wait ? box(wait) : null;"
    "return JSON.stringify({inside: f.l >= c.l - 0.5 && f.r <= c.r + 0.5, field: f, card: c, buttonsOutside: out,"
    "  list: l.h, waitClear: !w || w.b <= l.t + 0.5});");

// Integrations in local mode scrolled to its foot, then the Messages card's
// "Open Messages" pressed: "scrolled|<top>" before the press, then
// "opened|<top of the page now>" once the Messages page shows.
const std::string kSourceFromCatalogue = measure(
    "var s = document.querySelector('[data-testid=local-page-scroll]');"
    "var w = document.querySelector('section.os-workspace');"
    "if (w && w.getAttribute('aria-label') === 'iMessage') return 'opened|' + s.scrollTop;"
    "var g = s && s.querySelector('.os-catalogue-grid');"
    "if (!w || w.getAttribute('aria-label') !== 'Integrations' || !g) {"
    "  var nav = document.querySelector('nav.os-sidebar');"
    "  var b = nav && Array.from(nav.querySelectorAll('button')).filter(function (x) { return x.innerText.trim() === 'Integrations'; })[0];"
    "  if (b) b.click(); return 'waiting|integrations'; }"
    "var open = Array.from(s.querySelectorAll('button')).filter(function (x) { return x.innerText.trim() === 'Open Messages'; })[0];"
    "if (!open) return 'waiting|no Open Messages';"
    "if (s.scrollTop < 100) { s.scrollTop = s.scrollHeight; return 'waiting|scrolling ' + s.scrollTop; }"
    "open.click(); return 'waiting|opening from ' + s.scrollTop;");

// The chat's activity status row: out of sight while it has nothing to say,
// then its "Run activity" list opened by the row's button, read once open:
// the list under the button across the row, the label on one line. The
// list is closed again after it was read.
const std::string kStatusRow = measure(
    "var row = document.querySelector('[data-testid=bot-status-row]'); if (!row) return 'waiting';"
    "var button = row.querySelector('.os-bot-status-button');"
    "var list = row.querySelector('ol[aria-label=\"Run activity\"]');"
    "if (!list) {"
    "  if (window.__rowIdle === undefined) {"
    "    var s = getComputedStyle(row);"
    "    window.__rowIdle = {visibility: s.visibility, opacity: s.opacity};"
    "  }"
    "  button.click(); return 'waiting|opening';"
    "}"
    "var r = box(row), l = box(list), b = box(button);"
    "var label = row.querySelector('[data-testid=agent-status-label]');"
    "var out = JSON.stringify({idle: window.__rowIdle, shown: getComputedStyle(row).visibility, row: r, list: l, button: b,"
    "  below: l.t >= b.b - 0.5, across: l.w >= r.w * 0.9, labelLines: label ? label.getClientRects().length : 0,"
    "  nowrap: getComputedStyle(button).whiteSpace});"
    "window.__rowIdle = undefined; button.click(); return out;");

json::Json parsed(const std::string& text) { return json::parse_strict(text).value_or(json::Json::object()); }

// What one size's views measured.
struct Measured {
  WindowSize size;
  std::string width, chat, row, grid, toolbar, timeline, inbox, menu, dialog, reply, source, owed;
  std::optional<std::array<int, 4>> shared;
  // The views whose controls were read, with what they read.
  std::vector<std::pair<std::string, std::string>> controls;
};

// The views whose selects, checkboxes and radio buttons are read.
const char* const kControlViews[] = {
    "inbox-messages",
    "settings-local-app-access",
    "settings-reply-suggestions",
    "settings-account-calendar-and-contacts",
};

void expect_layout(const Measured& m) {
  const std::string at = std::to_string(m.size.width) + " x " + std::to_string(m.size.height) + ": ";
  EXPECT_EQ(m.width, std::to_string(m.size.width)) << at << "the page kept another width";

  // The chat pane and its composer are on screen, and nothing lies over them.
  json::Json c = parsed(m.chat);
  ASSERT_TRUE(c.contains("pane")) << at << m.chat;
  EXPECT_GE(c["pane"]["w"].get<double>(), 264) << at << m.chat;
  EXPECT_TRUE(c["composerFits"].get<bool>()) << at << m.chat;
  if (m.shared) {
    const auto& p = c["pane"];
    double right = (*m.shared)[0] + (*m.shared)[2];
    EXPECT_LE(right, p["l"].get<double>() + 1) << at << "the shared screen at x " << (*m.shared)[0] << ", width "
                                                << (*m.shared)[2] << " lies over the chat pane: " << m.chat;
  }

  // The status row is out of sight with nothing to say, and its Run activity
  // list opens under its label across the chat pane.
  json::Json row = parsed(m.row);
  ASSERT_TRUE(row.contains("idle")) << at << m.row;
  EXPECT_EQ(row["idle"].value("visibility", ""), "hidden") << at << "the idle status row is shown: " << m.row;
  EXPECT_EQ(row["idle"].value("opacity", ""), "0") << at << m.row;
  EXPECT_EQ(row.value("shown", ""), "visible") << at << "the open Run activity list is out of sight: " << m.row;
  EXPECT_TRUE(row.value("below", false)) << at << "the Run activity list stands beside its label: " << m.row;
  EXPECT_TRUE(row.value("across", false)) << at << "the Run activity list runs in a column: " << m.row;
  EXPECT_LE(row.value("labelLines", 9), 1) << at << "the status label wraps: " << m.row;
  EXPECT_EQ(row.value("nowrap", ""), "nowrap") << at << m.row;

  json::Json g = parsed(m.grid);
  EXPECT_EQ(g.value("cells", 0), 42) << at << m.grid;
  EXPECT_EQ(g.value("columns", 0), 7) << at << m.grid;
  EXPECT_EQ(g.value("rows", 0), 6) << at << m.grid;
  EXPECT_EQ(g.value("headRows", 0), 1) << at << m.grid;
  EXPECT_EQ(g.value("headColumns", 0), 7) << at << m.grid;
  EXPECT_EQ(g.value("overlaps", -1), 0) << at << m.grid;
  EXPECT_GT(g.value("narrowest", 0.0), 40) << at << m.grid;

  json::Json t = parsed(m.toolbar);
  EXPECT_GE(t.value("parts", 0), 6) << at << m.toolbar;
  EXPECT_EQ(t.value("lines", 0), 1) << at << "the calendar toolbar wraps: " << m.toolbar;
  EXPECT_TRUE(t.value("inside", false)) << at << m.toolbar;
  EXPECT_FALSE(t.value("titleClipped", true)) << at << "the month's title is cut short: " << m.toolbar;

  json::Json l = parsed(m.timeline);
  EXPECT_GE(l.value("parts", 0), 3) << at << m.timeline;
  EXPECT_GE(l.value("least", 0.0), kMinGap) << at << "the Timeline's parts touch: " << m.timeline;

  json::Json i = parsed(m.inbox);
  EXPECT_GE(i.value("chips", 0), 2) << at << m.inbox;
  EXPECT_EQ(i.value("chipOverlaps", -1), 0) << at << m.inbox;
  EXPECT_GE(i.value("chipGap", 0.0), kMinGap) << at << m.inbox;
  EXPECT_GE(i.value("rows", 0), 1) << at << m.inbox;
  EXPECT_EQ(i.value("rowOverlaps", -1), 0) << at << m.inbox;
  EXPECT_GE(i.value("rowGap", 0.0), kMinGap) << at << m.inbox;
  EXPECT_TRUE(i.contains("cutNames") && i["cutNames"].empty()) << at << "conversation names cut short: " << m.inbox;
  // The fixture home's five conversations all stand in the list at once,
  // under its filters and notes.
  EXPECT_GE(i.value("rowsInView", 0), 5) << at << "the list shows fewer conversations: " << m.inbox;

  json::Json o = parsed(m.owed);
  EXPECT_GE(o.value("cards", 0), 2) << at << m.owed;
  EXPECT_TRUE(o.contains("outside") && o["outside"].empty()) << at << "For you cuts at the chat pane's edge: " << m.owed;
  EXPECT_TRUE(o.contains("cutTitles") && o["cutTitles"].empty()) << at << "For you titles cut short: " << m.owed;
  bool day_old = false;
  for (const auto& reason : o.value("reasons", json::Json::array())) {
    day_old = day_old || reason.value("text", "") == "iMessage · received 1 d ago · detected on your computer";
    // Word by word it takes six lines or more.
    EXPECT_LE(reason.value("lines", 99), 2) << at << "a For you source line wraps: " << m.owed;
  }
  EXPECT_TRUE(day_old) << at << "no card for a day-old message: " << m.owed;
  const json::Json names = o.value("names", json::Json::array());
  for (const auto& owed : kOwedReplies) {
    EXPECT_NE(std::find(names.begin(), names.end(), json::Json(owed.name)), names.end())
        << at << owed.name << " is not among the people to reply to: " << m.owed;
  }
  EXPECT_TRUE(o.contains("cut") && o["cut"].empty()) << at << "names to reply to cut short: " << m.owed;

  json::Json menu = parsed(m.menu);
  EXPECT_TRUE(menu.value("fits", false)) << at << "the model menu leaves the window: " << m.menu;
  EXPECT_TRUE(menu.value("inPane", false)) << at << "the model menu leaves the chat pane: " << m.menu;

  json::Json d = parsed(m.dialog);
  EXPECT_TRUE(d.value("fits", false)) << at << m.dialog;
  EXPECT_LT(d.value("width", 1e9), m.size.width - 2 * 24) << at << "the dialog spans the window: " << m.dialog;
  EXPECT_GE(d.value("lines", 0), 1) << at << m.dialog;
  EXPECT_TRUE(d.contains("squeezed") && d["squeezed"].empty()) << at << "squeezed tool lines: " << m.dialog;

  json::Json r = parsed(m.reply);
  EXPECT_TRUE(r.value("inside", false)) << at << "the reply panel's note field leaves its card: " << m.reply;
  EXPECT_TRUE(r.contains("buttonsOutside") && r["buttonsOutside"].empty()) << at << "buttons leave the reply panel: " << m.reply;
  EXPECT_GE(r.value("list", 0.0), 150.0) << at << "the open reply panel squeezes the conversation: " << m.reply;
  EXPECT_TRUE(r.value("waitClear", false)) << at << "the reply wait line runs into the conversation: " << m.reply;

  EXPECT_EQ(m.source, "opened|0") << at << "a source page opened from the catalogue keeps its scroll position";

  for (const auto& [view, read] : m.controls) {
    json::Json r = parsed(read);
    EXPECT_GE(r.value("controls", 0), 1) << at << view << " shows no control to check: " << read;
    EXPECT_TRUE(r.contains("native") && r["native"].empty()) << at << view << " draws native controls: " << read;
  }
}

TEST(GtkShell, ViewsKeepTheirLayoutInTheRealWebView) {
  char pattern[] = "/tmp/ostrel-layout-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  fs::path home = data / "home";
  build_fixture_home(home);
  ::setenv("HOME", home.c_str(), 1);
  const std::string views = file_text(OSTREL_SCREENS_VIEWS);
  ASSERT_FALSE(views.empty()) << OSTREL_SCREENS_VIEWS;
  auto with_views = [&views](const std::string& call) {
    return "(function () { if (!window.__ostrelScreens) {" + views + "\n} return " + call + "; })()";
  };
  auto open = [&with_views](const std::string& name) {
    return with_views("window.__ostrelScreens.open(" + js_text(name) + ")");
  };
  auto close = [&with_views](const std::string& name) {
    return with_views("window.__ostrelScreens.close(" + js_text(name) + ")");
  };
  auto ready = [](const std::string& s) { return s.starts_with("ready|"); };
  auto measured = [](const std::string& s) { return !s.empty() && s.front() == '{'; };
  auto closed = [](const std::string& s) { return s == "closed"; };

  // The people who wait for a reply are the account's contacts.
  std::ofstream(data / "seed.json") << R"({"contacts": )" << owed_reply_contacts() << "}";
  LocalService service = start_service(data / "local-account-service", {"--seed", (data / "seed.json").string()});
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;
  GtkShell shell({});
  auto* children = static_cast<GtkChildViews*>(shell.child_web_views());
  app::EntryParts parts = signed_in_parts(service, data);
  app::AppHandle handle;
  parts.assembled = [&handle](const app::AppHandle& app) { handle = app; };

  SignInPages signin;
  std::string granted, opened, ignored;
  std::vector<Measured> results;
  results.reserve(std::size(kSizes));
  for (const auto& size : kSizes) results.push_back(Measured{size});
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  std::string granted_updates;
  steps.push_back([&] {
    if (!signin.home.starts_with("home|")) {
      shell.request_exit(1);
      return false;
    }
    granted_updates = save_contact_updates_grant(handle);
    return true;
  });
  for (std::size_t n = 0; n < results.size(); ++n) {
    Measured& m = results[n];
    // The steps keep references to these texts: the list never grows after.
    m.controls.reserve(std::size(kControlViews) + 1);
    auto placed = std::make_shared<std::optional<Clock::time_point>>();
    auto settling = std::make_shared<std::optional<Clock::time_point>>();
    steps.insert(
        steps.end(),
        {
            [&shell, &m] {
              shell.set_window_size("main", m.size.width, m.size.height);
              return true;
            },
            pages.read_until("main", "String(innerWidth)",
                             [w = std::to_string(m.size.width)](const std::string& s) { return s == w; }, m.width),
            // The shared screen is placed a moment after the cover leaves or
            // the window changed size; its box is read once it has been shown
            // and laid out.
            // Once, at the first size: the later pages turn local mode on.
            [children, &m, placed, n] {
              if (n > 0) return true;
              if (!children->visible(shared_web::kChildLabel)) return false;
              if (!*placed) *placed = Clock::now();
              if (Clock::now() - **placed < std::chrono::milliseconds(1500)) return false;
              m.shared = children->allocation(shared_web::kChildLabel);
              return true;
            },
            pages.read_until("main", kChatPane, measured, m.chat),
            pages.read_until("main", kStatusRow, measured, m.row),
            // On a busy machine the page may lay the shared screen out later:
            // its box is read again until it keeps clear of the chat pane, for
            // at most 30 seconds.
            [children, &m, settling] {
              json::Json c = parsed(m.chat);
              if (!m.shared || !c.contains("pane")) return true;
              if (!*settling) *settling = Clock::now();
              m.shared = children->allocation(shared_web::kChildLabel);
              if (m.shared && (*m.shared)[0] + (*m.shared)[2] <= c["pane"]["l"].get<double>() + 1) return true;
              return Clock::now() - **settling > std::chrono::seconds(30);
            },
        });
    if (n == 0) steps.push_back(pages.read_until("main", with_views("window.__ostrelScreens.prepare()"), ready, granted));
    steps.insert(steps.end(),
                 {
                     pages.read_until("main", open("calendar"), ready, opened),
                     pages.read_until("main", kMonthGrid, measured, m.grid),
                     pages.read_until("main", kCalendarToolbar, measured, m.toolbar),
                     pages.read_until("main", open("timeline"), ready, opened),
                     pages.read_until("main", kTimeline, measured, m.timeline),
                     pages.read_until("main", open("inbox-messages"), ready, opened),
                     pages.read_until("main", kInbox, measured, m.inbox),
                     pages.read_until("main", kSourceFromCatalogue,
                                      [](const std::string& s) { return s.starts_with("opened|"); }, m.source),
                     pages.read_until("main", open("imessage-reply-draft"), ready, opened),
                     pages.read_until("main", kReplyPanel, measured, m.reply),
                     pages.read_until("main", close("imessage-reply-draft"), closed, ignored),
                     pages.read_until("main", open("today-owed"), ready, opened),
                     pages.read_until("main", kOwed, measured, m.owed),
                 });
    for (const char* view : kControlViews) {
      m.controls.emplace_back(view, std::string());
      steps.push_back(pages.read_until("main", open(view), ready, opened));
      steps.push_back(pages.read_until("main", kControls, measured, m.controls.back().second));
      steps.push_back(pages.read_until("main", close(view), closed, ignored));
    }
    m.controls.emplace_back("dialog-chat-runtime-settings", std::string());
    steps.insert(steps.end(),
                 {
                     pages.read_until("main", open("dialog-chat-model-menu"), ready, opened),
                     pages.read_until("main", kModelMenu, measured, m.menu),
                     pages.read_until("main", close("dialog-chat-model-menu"), closed, ignored),
                     pages.read_until("main", open("dialog-chat-runtime-settings"), ready, opened),
                     pages.read_until("main", kRuntimeSettings, measured, m.dialog),
                     pages.read_until("main", kControls, measured, m.controls.back().second),
                     pages.read_until("main", close("dialog-chat-runtime-settings"), closed, ignored),
                 });
  }
  steps.push_back([&shell] {
    shell.request_exit(0);
    return true;
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script, std::chrono::seconds(300)); };
  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_EQ(granted_updates, "saved");

  for (const auto& m : results) expect_layout(m);

  service.child.kill();
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
