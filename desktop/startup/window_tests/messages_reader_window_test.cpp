// The iMessage road in the real shell on a private X server, where sending
// iMessages is not available: the home folder holds a Messages chat.db of
// two direct conversations, the owner signs in through the local account
// service program and chooses Reviewed interaction for Messages in Settings
// → Local app access, whose choice says sending is not available here. The
// iMessage page's reader lists both conversations and opens one; the
// composer takes a typed text, offers Copy, and where the review stood says
// that sending iMessages is not available on Linux: nothing offers "Review
// message" or "Confirm and send iMessage", and the Messages automation (a
// recording stand-in handed in through the program's parts) never runs. A
// capture of the window holds a picture, not an empty frame. A long
// conversation opened from the Inbox's Messages tab opens at its latest
// message with the reply box under it, both in the window at 1200 × 800
// and at 1440 × 900, and the page does not scroll as a whole.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.h"
#include "desktop/startup/entry.h"
#include "desktop/shell/deep_link_state.h"
#include "desktop/shell/deep_links.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/window_tests/recorded_sends.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "testing/fixture_database.h"
#include "testing/messages_fixtures.h"
#include "testing/scripted_apple_events.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using testing::MessagesFixture;

constexpr char kAda[] = "+15550001";
constexpr char kGrace[] = "grace@example.com";
constexpr char kAdaSaid[] = "Are we still on for Friday?";
constexpr char kGraceSaid[] = "Lovely to see you yesterday";
// Marks, quotes and an ampersand travel through every layer unchanged.
constexpr char kText[] = "Yes — see you at 7, I’ll bring the “good” tea & cake";

// Page helpers: the press helpers, a React-aware way to set a field's value,
// the layout helpers, and `shown(el, upto)`: the box of the text drawn for
// `el`, cut to every box between it and `upto` that clips what overflows it.
const std::string kHelpers = kPressHelpers + kPutHelper + kLayoutHelpers +
                             "var shown = function (el, upto) {"
                             "  var range = document.createRange(); range.selectNodeContents(el);"
                             "  var r = range.getBoundingClientRect(), b = {l: r.left, t: r.top, r: r.right, b: r.bottom};"
                             "  for (var a = el; a && a !== upto; a = a.parentElement) {"
                             "    var s = getComputedStyle(a), k = box(a);"
                             "    if (s.overflowX !== 'visible') { b.l = Math.max(b.l, k.l); b.r = Math.min(b.r, k.r); }"
                             "    if (s.overflowY !== 'visible') { b.t = Math.max(b.t, k.t); b.b = Math.min(b.b, k.b); }"
                             "  }"
                             "  return b; };";

// A page script body reading the conversation header's layout: the drawn
// name and subtitle, and the action buttons, as
// {"buttons": [texts], "overlaps": ["<a> × <b>"], "outside": [texts]}.
const std::string kHeaderLayout =
    "var c = scope('Conversation with " + std::string(kAda) + "');"
    "var h = c && c.querySelector('.ostrel-conversation-header');"
    "var bs = h ? Array.from(h.querySelectorAll('.ostrel-conversation-actions button')) : [];"
    "if (bs.length < 3) return 'waiting|' + (h ? h.innerText : 'no header');"
    "var parts = [{text: 'name', box: shown(h.querySelector('h2'), h)},"
    "  {text: 'subtitle', box: shown(h.querySelector('.ostrel-conversation-title p'), h)}].concat("
    "  bs.map(function (b) { return {text: b.innerText.trim() || b.getAttribute('aria-label'), box: box(b)}; }));"
    "var hb = box(h), overlaps = [], outside = [];"
    "parts.forEach(function (a, i) {"
    "  var p = a.box; if (p.l < hb.l - 1 || p.r > hb.r + 1 || p.t < hb.t - 1 || p.b > hb.b + 1) outside.push(a.text);"
    "  parts.slice(i + 1).forEach(function (b) { if (meets(p, b.box)) overlaps.push(a.text + ' × ' + b.text); }); });"
    "return JSON.stringify({buttons: bs.map(function (b) { return b.innerText.trim(); }), overlaps: overlaps,"
    "  outside: outside});";

std::string page(const std::string& body) { return page_script(kHelpers, body); }


TEST(GtkShell, TheMessagesReaderOffersNoIMessageSendWithReviewedInteraction) {
  fs::path data = test_folder("messages-reader");
  fs::path home = data / "home";
  fs::path png = data / "messages.png";

  // Two direct conversations in Messages' own store, and a group chat the
  // reader leaves out.
  MessagesFixture chats(home);
  auto ada = chats.handle(kAda);
  auto grace = chats.handle(kGrace);
  auto ada_chat = chats.direct_chat(ada);
  auto grace_chat = chats.direct_chat(grace);
  auto group = chats.group_chat({ada, grace});
  testing::run_statement(chats.db(), "UPDATE chat SET account_id='account-1' WHERE ROWID=?1", ada_chat);
  chats.message(ada_chat, {.text = std::string(kAdaSaid), .date = apple_time(3600)});
  chats.message(grace_chat, {.text = std::string(kGraceSaid), .from_me = 0, .date = apple_time(7200)});
  chats.message(group, {.text = std::string("A group hello"), .date = apple_time(600)});
  const std::string ada_guid = chat_guid(chats, ada_chat);
  ASSERT_FALSE(ada_guid.empty());

  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  RecordedSends recorded;
  auto events = recorded.stand_in(chats);

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  parts.apple_events = events;
  app::AppHandle handle;
  parts.assembled = [&handle](const app::AppHandle& app) { handle = app; };

  SignInPages signin;
  std::string chosen, access, choice, header, listed, opened, conversation, header_layout, typed, composer;
  std::string last_seen;
  bool captured = false;
  auto note = [&last_seen](const std::string& s) {
    if (!s.empty()) last_seen = s;
  };
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(
      steps.end(),
      {
          open_settings_step(shell, signin, "{section: 'permissions', app: 'messages'}"),
          // Settings → Local app access: Messages may read and act after review.
          pages.read_until("main", page("var s = document.querySelector('select[aria-label=\"Messages permission\"]');"
                                        "if (!s) return 'waiting|' + document.body.innerText.slice(0, 800);"
                                        "if (s.value !== 'interact') put(s, 'interact'); return 'chosen';"),
                           noting_is(last_seen, "chosen"),
                           chosen),
          pages.read_until("main", "String((document.querySelector('select[aria-label=\"Messages permission\"]') || {}).value)",
                           [](const std::string& s) { return s == "interact"; }, access),
          pages.read_until("main", "(function () { var s = document.querySelector('select[aria-label=\"Messages permission\"]');"
                                   " var o = s && s.querySelector('option[value=\"interact\"]'); return o ? o.innerText : ''; })()",
                           [](const std::string& s) { return !s.empty(); }, choice),
          // The iMessage page, opened as a link from outside opens a page.
          open_page_step(handle, "messages"),
          pages.read_until("main", page("var p = scope('iMessage'); var h = p && p.querySelector('.ostrel-source-header');"
                                        "return h ? 'page|' + h.innerText : 'waiting|' + document.body.innerText.slice(0, 800);"),
                           noting_start(last_seen, {"page|"}),
                           header),
          // The reader lists the fixture's direct conversations.
          pages.read_until("main", page(kIMessageRows),
                           [&](const std::string& s) {
                             note(s);
                             return s.starts_with("rows|") && s.find(kAda) != std::string::npos &&
                                    s.find(kGrace) != std::string::npos;
                           },
                           listed),
          pages.read_until("main", page("var r = Array.from(document.querySelectorAll('.ostrel-chat-row')).filter("
                                        "function (b) { var n = b.querySelector('.ostrel-chat-row-name');"
                                        "  return n && n.innerText.trim() === " + js_text(kAda) + "; })[0];"
                                        "if (!r) return 'waiting'; r.click(); return 'pressed';"),
                           pressed, opened),
          // The conversation shows what Ada wrote, with the composer.
          pages.read_until("main", page("var c = scope('Conversation with " + std::string(kAda) + "');"
                                        "if (!c || !c.querySelector('textarea[aria-label=\"Message text\"]'))"
                                        "  return 'waiting|' + (c ? c.innerText.slice(0, 800) : 'no conversation');"
                                        "return 'open|' + c.innerText;"),
                           [&](const std::string& s) {
                             note(s);
                             return s.starts_with("open|") && s.find(kAdaSaid) != std::string::npos;
                           },
                           conversation),
          // Its header draws the name, the subtitle and every button apart,
          // all inside the header.
          pages.read_until("main", page(kHeaderLayout),
                           [&](const std::string& s) {
                             note(s);
                             return s.starts_with("{");
                           },
                           header_layout),
          pages.read_until("main", page("var t = document.querySelector('textarea[aria-label=\"Message text\"]');"
                                        "if (!t) return 'waiting'; if (t.value !== " + js_text(kText) + ") put(t, " +
                                        js_text(kText) + "); return t.value === " + js_text(kText) + " ? 'typed' : 'waiting';"),
                           [](const std::string& s) { return s == "typed"; }, typed),
          // Where the review stood, the composer says why there is none, and offers Copy.
          pages.read_until("main", page("var c = scope('Conversation with " + std::string(kAda) + "');"
                                        "var f = c && c.querySelector('.ostrel-messages-composer');"
                                        "if (!f) return 'waiting|' + (c ? c.innerText.slice(-800) : 'no conversation');"
                                        "return JSON.stringify({text: f.innerText, buttons: Array.from(c.querySelectorAll('button'))"
                                        "  .map(function (b) { return b.innerText.trim(); })});"),
                           noting_start(last_seen, {"{"}),
                           composer),
          frames_step(),
          capture_and_exit(shell, png, captured),
      });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen;
  handle = {};
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_NE(header.find("Reviewed interaction · On this computer"), std::string::npos) << header;
  // Both direct conversations, and not the group.
  EXPECT_EQ(listed, "rows|" + std::string(kAda) + "|" + kGrace);
  EXPECT_NE(conversation.find(kAdaSaid), std::string::npos) << conversation;
  json::Json layout = json::parse_strict(header_layout).value_or(json::Json::object());
  EXPECT_EQ(layout.value("buttons", json::Json::array()), json::Json({"Refresh", "Link to contact", "Draft reply"}))
      << header_layout;
  EXPECT_EQ(layout.value("overlaps", json::Json()), json::Json::array()) << header_layout;
  EXPECT_EQ(layout.value("outside", json::Json()), json::Json::array()) << header_layout;

  EXPECT_EQ(choice, "Read and interact · sending iMessages is not available on Linux");
  json::Json drawn = json::parse_strict(composer).value_or(json::Json::object());
  const std::string said = drawn.value("text", std::string());
  EXPECT_NE(said.find("Sending iMessages is not available on Linux: there is no Messages app here to send through."),
            std::string::npos)
      << composer;
  json::Json buttons = drawn.value("buttons", json::Json::array());
  EXPECT_NE(std::find(buttons.begin(), buttons.end(), "Copy"), buttons.end()) << composer;
  for (const char* offered : {"Review message", "Review and send", "Confirm and send iMessage"}) {
    EXPECT_EQ(std::find(buttons.begin(), buttons.end(), offered), buttons.end()) << offered << ": " << composer;
  }

  // Nothing reached the Messages automation.
  EXPECT_EQ(events->runs(), 0);
  EXPECT_TRUE(recorded.runs().empty());

  expect_picture_and_clean_up(service, data, png, captured);
}


// The sizes the Inbox is measured at: the window's default, then the larger
// one scripts/screens pictures by default.
struct WindowSize {
  int width;
  int height;
};
constexpr WindowSize kSizes[] = {{1200, 800}, {1440, 900}};
// A conversation longer than any window shows at once.
constexpr int kLongConversation = 45;

std::string numbered(int n) { return "Message number " + std::to_string(n) + " of the long conversation"; }

// A page script body opening Ada's conversation on the Inbox's Messages tab
// as the owner does: the tab, then her row; "open" once its latest message
// is drawn.
const std::string kOpenInboxConversation =
    "var tab = Array.from(document.querySelectorAll('[aria-label=\"Inbox sections\"] [role=tab]')).filter("
    "  function (t) { return t.innerText.trim().indexOf('Messages') === 0; })[0];"
    "if (!tab) return 'waiting|no Messages tab: ' + document.body.innerText.slice(0, 300);"
    "if (tab.getAttribute('aria-selected') !== 'true') { tab.click(); return 'waiting|tab'; }"
    "var c = document.querySelector('.os-inbox-pane section.ostrel-conversation');"
    "if (!c) { var row = Array.from(document.querySelectorAll('.os-conversation-row')).filter(function (r) {"
    "    return (r.getAttribute('aria-label') || '').indexOf('5550001') >= 0; })[0];"
    "  if (!row) return 'waiting|no row';"
    "  row.click(); return 'waiting|opening'; }"
    "var bubbles = c.querySelectorAll('.ostrel-bubble-row');"
    "return bubbles.length >= " + std::to_string(kLongConversation) + " ? 'open' : 'waiting|' + bubbles.length + ' bubbles';";

// The opened conversation at this size: whether the page area scrolls, and
// where the latest message, the reply box and the message list are, as
// {"page": {scroll, height, client}, "latest", "reply", "list", "scrolled",
// "window"}.
const std::string kInboxConversationLayout =
    "var c = document.querySelector('.os-inbox-pane section.ostrel-conversation');"
    "var s = document.querySelector('[data-testid=local-page-scroll]');"
    "if (!c || !s) return 'waiting';"
    "var list = c.querySelector('.ostrel-message-list'), rows = c.querySelectorAll('.ostrel-bubble-row');"
    "var reply = c.querySelector('textarea[aria-label=\"Message text\"]');"
    "var header = c.querySelector('.ostrel-conversation-header'), actions = c.querySelector('.ostrel-composer-actions');"
    "if (!list || !reply || rows.length === 0) return 'waiting';"
    "var latest = rows[rows.length - 1];"
    "return JSON.stringify({page: {scroll: s.scrollTop, height: s.scrollHeight, client: s.clientHeight},"
    "  body: document.scrollingElement.scrollHeight - innerHeight,"
    "  latest: box(latest), latestText: latest.innerText.trim(), reply: box(reply), list: box(list),"
    "  header: header ? box(header) : null, actions: actions ? box(actions) : null,"
    "  scrolled: list.scrollTop, window: [innerWidth, innerHeight]});";

TEST(GtkShell, AnInboxConversationOpensAtItsLatestMessageWithTheReplyBoxInTheWindow) {
  fs::path data = test_folder("inbox-conversation");
  fs::path home = data / "home";

  // One long direct conversation, a minute between messages, the last one
  // Ada's, a few minutes ago.
  MessagesFixture chats(home);
  auto ada_chat = chats.direct_chat(chats.handle(kAda));
  for (int n = 1; n <= kLongConversation; ++n) {
    chats.message(ada_chat, {.text = numbered(n), .from_me = n % 3 == 0 ? 1 : 0,
                             .date = apple_time(60 * (kLongConversation - n) + 300)});
  }

  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;
  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  app::AppHandle handle;
  parts.assembled = [&handle](const app::AppHandle& app) { handle = app; };

  SignInPages signin;
  std::string chosen, access, opened, last_seen;
  std::vector<std::pair<std::string, std::string>> measured_at;  // (width, layout)
  measured_at.resize(std::size(kSizes));
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(
      steps.end(),
      {
          open_settings_step(shell, signin, "{section: 'permissions', app: 'messages'}"),
          pages.read_until("main", page("var s = document.querySelector('select[aria-label=\"Messages permission\"]');"
                                        "if (!s) return 'waiting|' + document.body.innerText.slice(0, 800);"
                                        "if (s.value !== 'read_only') put(s, 'read_only'); return 'chosen';"),
                           noting_is(last_seen, "chosen"), chosen),
          pages.read_until("main", "String((document.querySelector('select[aria-label=\"Messages permission\"]') || {}).value)",
                           [](const std::string& s) { return s == "read_only"; }, access),
          open_page_step(handle, "inbox"),
          pages.read_until("main", page(kOpenInboxConversation), noting_is(last_seen, "open"), opened),
      });
  for (std::size_t n = 0; n < std::size(kSizes); ++n) {
    const WindowSize size = kSizes[n];
    auto& [width, layout] = measured_at[n];
    steps.insert(steps.end(),
                 {
                     [&shell, size] {
                       shell.set_window_size("main", size.width, size.height);
                       return true;
                     },
                     pages.read_until("main", "String(innerWidth) + 'x' + String(innerHeight)",
                                      [want = std::to_string(size.width) + "x" + std::to_string(size.height)](
                                          const std::string& s) { return s == want; },
                                      width),
                     // Read once the list has kept to its bottom through the resize.
                     pages.read_until("main", page(kInboxConversationLayout),
                                      [&last_seen](const std::string& s) {
                                        if (!s.empty()) last_seen = s;
                                        json::Json l = json::parse_strict(s).value_or(json::Json());
                                        if (!l.is_object() || !l.contains("latest")) return false;
                                        return l["latest"]["b"].get<double>() <= l["list"]["b"].get<double>() + 1;
                                      },
                                      layout),
                 });
  }
  steps.push_back([&shell] {
    shell.request_exit(0);
    return true;
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script, std::chrono::seconds(180)); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen;
  handle = {};
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  for (std::size_t n = 0; n < std::size(kSizes); ++n) {
    const std::string at = std::to_string(kSizes[n].width) + " x " + std::to_string(kSizes[n].height) + ": ";
    const std::string& read = measured_at[n].second;
    json::Json l = json::parse_strict(read).value_or(json::Json::object());
    ASSERT_TRUE(l.contains("latest")) << at << read;
    const double height = kSizes[n].height;
    // The page itself does not scroll: the Inbox fills it.
    EXPECT_LE(l["page"]["height"].get<double>(), l["page"]["client"].get<double>() + 1) << at << "the page scrolls: " << read;
    EXPECT_EQ(l["page"]["scroll"].get<double>(), 0) << at << read;
    EXPECT_LE(l["body"].get<double>(), 0) << at << "the window's document scrolls: " << read;
    // The latest message is the one shown, inside the list and the window.
    EXPECT_EQ(l.value("latestText", ""), numbered(kLongConversation)) << at << read;
    EXPECT_GE(l["latest"]["t"].get<double>(), l["list"]["t"].get<double>() - 1) << at << read;
    EXPECT_LE(l["latest"]["b"].get<double>(), l["list"]["b"].get<double>() + 1) << at << read;
    EXPECT_LE(l["list"]["b"].get<double>(), height) << at << "the message list runs past the window: " << read;
    EXPECT_GT(l["scrolled"].get<double>(), 0) << at << "the conversation opened at its oldest message: " << read;
    // The reply box stands in the window, under the messages.
    EXPECT_GE(l["reply"]["t"].get<double>(), l["list"]["b"].get<double>() - 1) << at << read;
    EXPECT_LE(l["reply"]["b"].get<double>(), height) << at << "the reply box is out of the window: " << read;
    // What the owner came for has the room: at least two fifths of the
    // window's height for messages, under a header of one row (the name
    // beside its buttons) and above a reply box whose buttons stand in one
    // row.
    EXPECT_GE(l["list"]["b"].get<double>() - l["list"]["t"].get<double>(), 0.4 * height)
        << at << "no room for messages: " << read;
    ASSERT_TRUE(l["header"].is_object() && l["actions"].is_object()) << at << read;
    EXPECT_LE(l["header"]["b"].get<double>() - l["header"]["t"].get<double>(), 64) << at << "the header wraps: " << read;
    EXPECT_LE(l["actions"]["b"].get<double>() - l["actions"]["t"].get<double>(), 40)
        << at << "the reply box's buttons wrap: " << read;
  }
  service.child.kill();
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
