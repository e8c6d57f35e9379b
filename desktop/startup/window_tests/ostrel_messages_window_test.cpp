// Ostrel Messages in the real shell on a private X server: the owner signs in
// through the local account service program and sets up an address on the
// loopback relay in the Inbox's Ostrel view; a second owner (the messaging
// service of an application of its own, on the same relay) writes first.
// The window shows the message request, the owner accepts it and the thread
// shows the message with the safety number both sides share; the owner's
// reply is delivered and reaches the other owner. The other owner then
// starts over under a new account key for the same address: the owner's
// next send is refused, the thread shows the changed safety number with
// sending off until the owner presses "I checked it", and the send after it
// is delivered. The owner turns the agent on for them ("Ask me"); their
// agent proposes a meeting, which waits in the Inbox's Ostrel feed, with the
// times the owner's own calendar leaves free, until the owner accepts one,
// and the other owner receives the agreement. The
// thread and its composer, the notice and the agent's request lie inside
// the window with nothing drawn over their buttons, and a capture of the
// window holds a picture, not an empty frame.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.h"
#include "desktop/peers/ostrel_messages/tests/messaging_app.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/startup/entry.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "testing/msg_relay/msg_relay.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr char kOwnerHandle[] = "owner@relay.test";
constexpr char kPeerHandle[] = "bob@relay.test";
constexpr char kFirst[] = "Hello from Bob";
constexpr char kReply[] = "Hello Bob, got it";
constexpr char kAfter[] = "Is this still you, Bob?";
constexpr std::uint64_t kHour = 3'600'000, kDay = 24 * kHour;

const std::string kHelpers = kPressHelpers +
    "var put = function (element, value) {"
    "  var proto = Object.getPrototypeOf(element);"
    "  Object.getOwnPropertyDescriptor(proto, 'value').set.call(element, value);"
    "  element.dispatchEvent(new Event('input', {bubbles: true})); };"
    "var named = function (root, text) {"
    "  return Array.from(root.querySelectorAll('button')).filter(function (x) {"
    "    return x.innerText.trim() === text || x.getAttribute('aria-label') === text; })[0]; };"
    "var thread = function () { return scope('Ostrel conversation with bob'); };"
    "var shown = function () { return document.body.innerText.slice(0, 800); };"
    "var lines = function (t) { return Array.from(t.querySelectorAll('[aria-label=\"Messages\"] li')); };"
    "var number = function (t) { var n = t.querySelector('details .os-safety-number'); return n ? n.textContent.trim() : ''; };"
    "var notice = function (t) { return Array.from(t.querySelectorAll('[role=alert]')).filter(function (a) {"
    "  return named(a, 'I checked it'); })[0]; };"
    // Boxes: inside the window, meeting each other, and whether the page
    // finds an element at its own middle rather than something over it.
    "var box = function (el) { return el.getBoundingClientRect(); };"
    "var fits = function (r) { return r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0"
    "  && r.right <= innerWidth + 1 && r.bottom <= innerHeight + 1; };"
    "var meets = function (a, b) { return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom; };"
    "var on_top = function (el) { var r = box(el); var hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);"
    "  return hit !== null && (hit === el || el.contains(hit)) ? '' : ' by ' + (hit ? hit.tagName + '.' + hit.className : 'nothing')"
    "    + ' at ' + JSON.stringify([r.left, r.top, r.right, r.bottom, innerWidth, innerHeight]); };"
    // Whether the text of `el` runs onto a second line.
    "var wraps = function (el) { return Array.from(el.childNodes).some(function (n) {"
    "  if (n.nodeType !== 3 || !n.textContent.trim()) return false;"
    "  var r = document.createRange(); r.selectNodeContents(n);"
    "  return new Set(Array.from(r.getClientRects()).filter(function (q) { return q.width > 0; })"
    "    .map(function (q) { return Math.round(q.top); })).size > 1; }); };"
    // The new conversation field's example address, problems when the field
    // is too narrow to show it whole.
    "var start_field = function () {"
    "  var i = document.querySelector('input[aria-label=\\'New conversation address\\']'); if (!i) return ['no address field'];"
    "  var s = getComputedStyle(i), c = document.createElement('canvas').getContext('2d'); c.font = s.font;"
    "  var need = c.measureText(i.placeholder).width;"
    "  var room = i.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);"
    "  return need <= room + 0.5 ? [] : ['the example address needs ' + Math.round(need) + ' px of ' + Math.round(room)]; };";

std::string page(const std::string& body) { return page_script(kHelpers, body); }

// The Inbox from the sidebar, its Messages tab, then the Ostrel chip; done
// once the setup form shows.
const std::string kOpenOstrel = page(
    "var w = document.querySelector('section.os-workspace');"
    "if (!w || w.getAttribute('aria-label') !== 'Inbox') {"
    "  var nav = document.querySelector('nav.os-sidebar'); var b = nav && named(nav, 'Inbox');"
    "  if (b) b.click(); return 'waiting|sidebar|' + shown(); }"
    "var tab = Array.from(w.querySelectorAll('[role=tab]')).filter(function (t) { return /^Messages/.test(t.innerText.trim()); })[0];"
    "if (!tab) return 'waiting|no Messages tab';"
    "if (tab.getAttribute('aria-selected') !== 'true') { tab.click(); return 'waiting|Messages tab'; }"
    "var chips = scope('Filter conversations'); var chip = chips && named(chips, 'Ostrel');"
    "if (!chip) return 'waiting|no Ostrel chip';"
    "if (chip.getAttribute('aria-pressed') !== 'true') { chip.click(); return 'waiting|Ostrel chip'; }"
    "return scope('Set up Ostrel Messages') ? 'setup' : 'waiting|' + w.innerText.slice(0, 400);");

// The thread and its composer by their boxes: inside the window, and at the
// middle of the text field and of its button the page finds them, not
// something drawn over them; no line of the thread meets the composer.
const std::string kLayout = page(
    "var t = thread(); var f = scope('Write a message'); if (!t || !f) return 'waiting';"
    "f.scrollIntoView({block: 'nearest'});"
    "var field = f.querySelector('textarea'); var send = named(f, 'Send to bob');"
    "var problems = [];"
    "if (!fits(box(t))) problems.push('thread outside ' + JSON.stringify([box(t).top, box(t).bottom, innerHeight]));"
    "if (!fits(box(f))) problems.push('composer outside');"
    "if (!field || on_top(field)) problems.push('field covered' + (field ? on_top(field) : ''));"
    "if (!send || on_top(send)) problems.push('send covered' + (send ? on_top(send) : ''));"
    "lines(t).forEach(function (l, i) { if (meets(box(l), box(f))) problems.push('line ' + i + ' meets the composer'); });"
    "if (lines(t).length < 1) problems.push('no lines');"
    // Room for each part: the address clear of Block, each agent choice on
    // one line, a message field wide enough to write in.
    "var head = t.querySelector('header'), address = head && head.querySelector('h3'), block = head && named(head, 'Block');"
    "if (!address || !block) problems.push('no address or Block');"
    "else { var a = address, range = document.createRange(); range.selectNodeContents(a);"
    "  if (meets(range.getBoundingClientRect(), box(block))) problems.push('the address runs into Block'); }"
    "Array.from(t.querySelectorAll('fieldset label')).forEach(function (l) {"
    "  if (wraps(l)) problems.push('the choice ' + l.innerText.trim() + ' wraps'); });"
    "if (field && box(field).width < 200) problems.push('the message field is ' + Math.round(box(field).width) + ' px wide');"
    "problems = problems.concat(start_field());"
    "return problems.length === 0 ? 'inside' : 'problems|' + problems.join(', ');");

// The new conversation field at another window size.
const std::string kStartField = page(
    "if (!document.querySelector('input[aria-label=\\'New conversation address\\']')) return 'waiting';"
    "var problems = start_field(); return problems.length === 0 ? 'inside' : 'problems|' + problems.join(', ');");

// The changed safety number's notice: inside the window, its button on top,
// clear of the composer, whose Send stays off.
const std::string kNoticeLayout = page(
    "var t = thread(); var f = scope('Write a message'); if (!t || !f || !notice(t)) return 'waiting';"
    "var n = notice(t); n.scrollIntoView({block: 'nearest'});"
    "var checked = named(n, 'I checked it'); var send = named(f, 'Send to bob');"
    "var problems = [];"
    "if (!fits(box(n))) problems.push('notice outside');"
    "if (on_top(checked)) problems.push('I checked it covered' + on_top(checked));"
    "if (meets(box(n), box(f))) problems.push('the notice meets the composer');"
    "if (!send || !send.disabled) problems.push('send on');"
    "return problems.length === 0 ? 'inside' : 'problems|' + problems.join(', ');");

// The agent's meeting request in the Inbox's Ostrel feed: its first
// "Accept <time>" pressed once it lies inside the window with nothing over it.
const std::string kAcceptMeeting = page(
    "var w = document.querySelector('section.os-workspace');"
    "if (!w || w.getAttribute('aria-label') !== 'Inbox') return 'waiting|not the Inbox';"
    "var tab = Array.from(w.querySelectorAll('[role=tab]')).filter(function (t) { return /^Ostrel/.test(t.innerText.trim()); })[0];"
    "if (!tab) return 'waiting|no Ostrel tab';"
    "if (tab.getAttribute('aria-selected') !== 'true') { tab.click(); return 'waiting|Ostrel tab'; }"
    "var feed = scope('From Ostrel'); var r = feed && feed.querySelector('[aria-label=\"Requests from Ostrel agents\"]');"
    "if (!r) return 'waiting|' + (feed ? feed.innerText.slice(0, 400) : shown());"
    "var accept = Array.from(r.querySelectorAll('button')).filter(function (b) { return /^Accept /.test(b.innerText.trim()); })[0];"
    "if (!accept) return 'waiting|' + r.innerText;"
    "accept.scrollIntoView({block: 'nearest'});"
    "if (!fits(box(r.querySelector('article')))) return 'problems|request outside';"
    "if (on_top(accept)) return 'problems|accept covered' + on_top(accept);"
    "if (accept.disabled) return 'waiting|accept off';"
    "accept.click(); return 'accepted|' + accept.innerText.trim() + '|' + r.innerText;");

TEST(GtkShell, OstrelMessagesRequestAcceptedAndAnsweredInTheWindow) {
  fs::path data = test_folder("peer-messages");
  fs::path home = data / "home";
  fs::path png = data / "ostrel-messages.png";

  // The relay on 127.0.0.1 and the other owner, an application of its own
  // with its own account service, set up before the window opens.
  msg::testing::MsgRelay relay;
  ostrel::testing::FakeAccountService peer_accounts;
  ostrel_messages::testing::MessagingApp bob{peer_accounts, "owner-bob"};
  ASSERT_EQ(bob.set_up(kPeerHandle, relay.url())["status"]["handle"], kPeerHandle);

  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  // The owner's service fetches a peer's device list again at every send,
  // so that a new account key is met at once.
  parts.assembled = [](const app::AppHandle& app) {
    app.state<ostrel_messages::OstrelMessagesState>().waits.list_check = std::chrono::milliseconds(0);
  };

  SignInPages signin;
  std::string opened, filled, connected, sent, request, accepted, thread, reply, delivered, layout, last_seen, wide, wide_start;
  std::string bob_number, bob_got, bob_seen;
  // Bob on his new computer, and what the window and he saw after it.
  std::optional<ostrel_messages::testing::MessagingApp> again;
  std::string restarted, refused, paused, notice_layout, checked, after, bob_accepted, after_delivered, new_number;
  std::string agent_on, bob_agent, proposed, accept, gone, agreed, again_seen;
  const std::uint64_t day = (msg::now_ms() / kDay + 2) * kDay;
  bool captured = false;
  auto starts = [&last_seen](std::string prefix) { return noting_start(last_seen, {prefix}); };
  auto step_failed = [&shell](std::string& out, std::string why) {
    out = std::move(why);
    shell.request_exit(1);
    return false;
  };
  // Reads the other owner's thread with the window's owner once a step.
  auto bob_thread = [&bob] {
    auto answer = bob.run(ostrel_messages::thread(bob.t.app, bob.owner, kOwnerHandle));
    return answer ? (*answer)["thread"] : Json(answer.error());
  };

  Pages pages(shell);
  // A layout check, read until it found the boxes in place or named what is not.
  auto laid_out = [&](const std::string& js, std::string& out) {
    return pages.read_until("main", js, [&](const std::string& s) { return starts("inside")(s) || s.starts_with("problems|"); },
                            out);
  };
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(
      steps.end(),
      {
          [&] { return signin.home.starts_with("home|") || step_failed(opened, "not signed in"); },
          pages.read_until("main", kOpenOstrel, starts("setup"), opened),
          pages.read_until("main", page("var f = scope('Set up Ostrel Messages'); if (!f) return 'waiting|' + shown();"
                                        "var i = f.querySelectorAll('input');"
                                        "if (i[0].value !== " + js_text(kOwnerHandle) + ") put(i[0], " + js_text(kOwnerHandle) + ");"
                                        "if (i[1].value !== " + js_text(relay.url()) + ") put(i[1], " + js_text(relay.url()) + ");"
                                        "return press('Set up Ostrel Messages', 'Set up Ostrel Messages');"),
                           pressed, filled),
          pages.read_until("main", page("var a = document.querySelector('[aria-label=\"Set up Ostrel Messages\"] [role=alert]');"
                                        "if (a) return 'refused|' + a.innerText;"
                                        "var m = scope('Ostrel Messages');"
                                        "return m && m.innerText.indexOf('owner@relay.test · Connected') >= 0 ? 'connected|' + m.innerText"
                                        "  : 'waiting|' + shown();"),
                           [&](const std::string& s) { return starts("connected|")(s) || s.starts_with("refused|"); },
                           connected),
          // The other owner writes first: a message request for the owner.
          [&] {
            if (!connected.starts_with("connected|")) return step_failed(sent, "not set up");
            auto answer = bob.run(ostrel_messages::send(bob.t.app, bob.owner, kOwnerHandle, kFirst));
            if (!answer) return step_failed(sent, answer.error());
            sent = "sent";
            return true;
          },
          pages.read_until("main", page("var l = scope('Message requests'); if (!l) return 'waiting|' + shown();"
                                        "var b = named(l, 'bob: " + std::string(kFirst) + "');"
                                        "if (!b) return 'waiting|' + l.innerText; b.click(); return 'request|' + l.innerText;"),
                           starts("request|"), request),
          pages.read_until("main", page("var t = thread(); if (!t) return 'waiting|' + shown();"
                                        "if (!scope('Message request')) return 'waiting|' + t.innerText;"
                                        "return press('Message request', 'Accept');"),
                           pressed, accepted),
          // The accepted thread: the message, the safety number and a
          // composer.
          pages.read_until("main", page("var t = thread(); if (!t) return 'waiting|' + shown();"
                                        "if (scope('Message request') || !scope('Write a message')) return 'waiting|' + t.innerText;"
                                        "var first = lines(t).filter(function (l) { return l.innerText.indexOf(" + js_text(kFirst) + ") === 0; })[0];"
                                        "if (!first || !number(t)) return 'waiting|' + t.innerText;"
                                        "return 'thread|' + number(t);"),
                           starts("thread|"), thread),
          // The owner compares the number with the other owner's before
          // answering.
          [&] {
            const Json number = bob_thread()["safetyNumber"];
            bob_number = number.is_string() ? number.get<std::string>() : "none";
            return true;
          },
          pages.read_until("main", page("var f = scope('Write a message'); if (!f) return 'waiting|' + shown();"
                                        "var field = f.querySelector('textarea');"
                                        "if (field.value !== " + js_text(kReply) + ") { put(field, " + js_text(kReply) + "); return 'waiting|typed'; }"
                                        "var send = named(f, 'Send to bob'); return send && !send.disabled ? 'typed' : 'waiting|send off';"),
                           [](const std::string& s) { return s == "typed"; }, reply),
          // The composer with its button on, before it is used.
          frames_step(),
          laid_out(kLayout, layout),
          // At the larger size too, the example address shows whole.
          [&] {
            shell.set_window_size("main", 1440, 900);
            return true;
          },
          pages.read_until("main", "String(innerWidth)", [](const std::string& s) { return s == "1440"; }, wide),
          laid_out(kStartField, wide_start),
          [&] {
            shell.set_window_size("main", 1200, 800);
            return true;
          },
          pages.read_until("main", "String(innerWidth)", [](const std::string& s) { return s == "1200"; }, wide),
          pages.read_until("main", page("return press('Write a message', 'Send to bob');"), pressed, reply),
          pages.read_until("main", page("var t = thread(); if (!t) return 'waiting|' + shown();"
                                        "var line = lines(t).filter(function (l) { return l.innerText.indexOf(" + js_text(kReply) + ") === 0; })[0];"
                                        "var f = scope('Write a message');"
                                        "if (!line || !f || f.querySelector('textarea').value !== '') return 'waiting|' + t.innerText;"
                                        "return /(Delivered|Read)$/.test(line.innerText.trim()) ? 'line|' + line.innerText.trim() : 'waiting|' + line.innerText;"),
                           starts("line|"), delivered),
          // The reply reaches the other owner.
          [&] {
            const Json seen = bob_thread();
            bob_seen = seen.dump();
            if (!seen.is_object() || !seen.contains("messages")) return false;
            for (const auto& m : seen["messages"]) {
              if (m.value("text", "") == kReply && m.value("outgoing", true) == false) {
                bob_got = kReply;
                return true;
              }
            }
            return false;
          },
          // Bob starts over on a new computer: the relay frees his
          // address and a new account with new keys takes it.
          [&] {
            bob.close();
            relay.forget_account(kPeerHandle);
            again.emplace(peer_accounts, "owner-bob");
            const Json made = again->set_up(kPeerHandle, relay.url());
            restarted = made.is_object() ? made["status"].value("handle", "none") : "none";
            return true;
          },
          pages.read_until("main", page("var f = scope('Write a message'); if (!f) return 'waiting|' + shown();"
                                        "var field = f.querySelector('textarea');"
                                        "if (field.value !== " + js_text(kAfter) + ") { put(field, " + js_text(kAfter) + "); return 'waiting|typed'; }"
                                        "return press('Write a message', 'Send to bob');"),
                           pressed, refused),
          // The send is refused: the thread names the changed number and
          // keeps sending off, the text kept in the composer.
          pages.read_until("main", page("var t = thread(); if (!t) return 'waiting|' + shown();"
                                        "var n = notice(t); var f = scope('Write a message'); var send = f && named(f, 'Send to bob');"
                                        "if (!n || !send) return 'waiting|' + t.innerText;"
                                        "var alerts = t.querySelectorAll('[role=alert]').length;"
                                        "return 'notice|' + n.innerText.replace('I checked it', '').trim() + '|send ' + (send.disabled ? 'off' : 'on')"
                                        "  + '|' + f.querySelector('textarea').value + '|' + lines(t).length + '|' + alerts + '|' + number(t);"),
                           starts("notice|"), paused),
          frames_step(),
          laid_out(kNoticeLayout, notice_layout),
          pages.read_until("main", page("var t = thread(); var n = t && notice(t); if (!n) return 'waiting|' + shown();"
                                        "var b = named(n, 'I checked it'); if (b.disabled) return 'waiting|off'; b.click(); return 'pressed';"),
                           pressed, checked),
          pages.read_until("main", page("var t = thread(); if (!t || notice(t)) return 'waiting|' + (t ? t.innerText : shown());"
                                        "return press('Write a message', 'Send to bob');"),
                           pressed, after),
          // Bob's new computer holds the owner's text as a request; he
          // accepts it, which tells the owner it arrived.
          [&] {
            const Json lists = again->lists();
            if (!lists.is_object() || lists["requests"].size() != 1) return false;
            const Json answer = again->ok(ostrel_messages::request_action(again->t.app, again->owner, kOwnerHandle, "accept", false));
            bob_accepted = answer.is_object() ? answer["thread"].dump() : "none";
            const Json number = answer.is_object() ? answer["thread"]["safetyNumber"] : Json();
            new_number = number.is_string() ? number.get<std::string>() : "none";
            return true;
          },
          pages.read_until("main", page("var t = thread(); if (!t) return 'waiting|' + shown();"
                                        "var line = lines(t).filter(function (l) { return l.innerText.indexOf(" + js_text(kAfter) + ") === 0; })[0];"
                                        "if (!line || !/(Delivered|Read)$/.test(line.innerText.trim())) return 'waiting|' + t.innerText;"
                                        "return 'line|' + line.innerText.trim() + '|' + number(t);"),
                           starts("line|"), after_delivered),
          // The owner lets the agent ask about Bob's agent's requests.
          pages.read_until("main", page("var g = scope('Ostrel agent for bob'); if (!g) return 'waiting|' + shown();"
                                        "var ask = Array.from(g.querySelectorAll('label')).filter(function (l) { return l.innerText.trim() === 'Ask me'; })[0];"
                                        "var radio = ask && ask.querySelector('input');"
                                        "if (!radio) return 'waiting|' + g.innerText;"
                                        "if (radio.checked) return 'ask|' + g.innerText;"
                                        "if (!radio.disabled) radio.click(); return 'waiting|clicked';"),
                           starts("ask|"), agent_on),
          [&] {
            const Json mode = again->ok(ostrel_messages::set_agent_mode(again->t.app, again->owner, kOwnerHandle, "ask"));
            bob_agent = mode.is_object() ? mode.value("agentMode", "none") : "none";
            return true;
          },
          [&] {
            auto sent = again->propose_meeting(kOwnerHandle, day);
            proposed = sent ? "proposed" : sent.error();
            return true;
          },
          pages.read_until("main", page("var nav = document.querySelector('nav.os-sidebar');"
                                        "var w = document.querySelector('section.os-workspace');"
                                        "if (w && w.getAttribute('aria-label') === 'Inbox') return 'inbox';"
                                        "var b = nav && named(nav, 'Inbox'); if (b) b.click(); return 'waiting|sidebar';"),
                           starts("inbox"), accept),
          frames_step(),
          pages.read_until("main", kAcceptMeeting, [&](const std::string& s) { return starts("accepted|")(s) || s.starts_with("problems|"); },
                           accept),
          pages.read_until("main", page("var feed = scope('From Ostrel'); if (!feed) return 'waiting|' + shown();"
                                        "return feed.querySelector('[aria-label=\"Requests from Ostrel agents\"]') ? 'waiting|' + feed.innerText.slice(0, 400) : 'gone';"),
                           starts("gone"), gone),
          // Bob's side hears that the meeting was agreed.
          [&] {
            const Json seen = again->thread_of(kOwnerHandle);
            again_seen = seen.dump();
            if (!seen.is_object() || !seen.contains("messages")) return false;
            for (const auto& m : seen["messages"]) {
              if (m.value("text", "").starts_with("Agreed with owner") && m["agentLabel"].is_string()) {
                agreed = m.value("text", "");
                return true;
              }
            }
            return false;
          },
          frames_step(),
          capture_and_exit(shell, png, captured),
      });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script, std::chrono::seconds(240)); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen;
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_EQ(opened, "setup") << last_seen;
  EXPECT_TRUE(connected.starts_with("connected|")) << connected;
  EXPECT_EQ(sent, "sent");
  EXPECT_NE(request.find(std::string("bob\n") + kFirst), std::string::npos) << request;
  ASSERT_TRUE(thread.starts_with("thread|")) << thread << "\n" << last_seen;
  EXPECT_EQ(thread.substr(7), bob_number);
  EXPECT_EQ(thread.size(), 7u + 12 * 5 + 11) << thread;
  EXPECT_TRUE(delivered.starts_with(std::string("line|") + kReply)) << delivered << "\nBob sees: " << bob_thread().dump();
  EXPECT_EQ(bob_got, kReply) << bob_seen;
  EXPECT_EQ(layout, "inside") << layout;
  EXPECT_EQ(wide_start, "inside") << "at 1440 x 900: " << wide_start;

  EXPECT_EQ(restarted, kPeerHandle);
  EXPECT_EQ(refused, "pressed");
  const std::string old_number = thread.size() > 7 ? thread.substr(7) : "";
  // The sentence shows once: the notice, and no error line under the thread.
  EXPECT_EQ(paused, std::string("notice|bob\u2019s safety number changed. Sending is paused until you check the new number "
                                "with them.|send off|") +
                        kAfter + "|2|1|" + old_number)
      << paused;
  EXPECT_EQ(notice_layout, "inside") << notice_layout;
  EXPECT_EQ(checked, "pressed");
  EXPECT_NE(bob_accepted.find(kAfter), std::string::npos) << bob_accepted;
  ASSERT_TRUE(after_delivered.starts_with(std::string("line|") + kAfter)) << after_delivered << "\n" << last_seen;
  EXPECT_TRUE(after_delivered.ends_with("|" + new_number)) << after_delivered << " against " << new_number;
  EXPECT_NE(new_number, old_number);

  EXPECT_NE(agent_on.find("Every request from their agent waits for you in Needs you."), std::string::npos) << agent_on;
  EXPECT_EQ(bob_agent, "ask");
  EXPECT_EQ(proposed, "proposed");
  EXPECT_TRUE(accept.starts_with("accepted|Accept ")) << accept;
  EXPECT_EQ(gone, "gone");
  EXPECT_FALSE(agreed.empty()) << again_seen;
  expect_picture_and_clean_up(service, data, png, captured);
}

}  // namespace
}  // namespace ostrel::gtk_shell
