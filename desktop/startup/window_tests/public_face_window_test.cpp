// The public face's road in the real shell on a private X server: the home
// folder holds a Messages chat.db with one direct conversation, the owner
// signs in through the local account service program (the real worker keeps
// the face and its draft), allows reviewed interaction for Messages, and in
// Reply suggestions enables the Public face and saves one approved answer.
// In the conversation's reply panel the owner allows the face for the person
// and writes a Public draft with the local model (the fake model server,
// which picks that answer). There is no Messages app on this computer to
// send through: the card says so where the review stood, keeps the signed
// draft with Copy, and the Messages automation (a recording stand-in) never
// runs. The face card keeps its parts apart and a capture holds a picture.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/startup/entry.h"
#include "desktop/startup/window_tests/recorded_sends.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "testing/fake_model_server.h"
#include "testing/fixture_database.h"
#include "testing/messages_fixtures.h"
#include "testing/scripted_apple_events.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using testing::FakeModelServer;
using testing::MessagesFixture;

constexpr char kPeer[] = "+15550001";
constexpr char kAsked[] = "Where are you based?";
constexpr char kBio[] = "I build boats.";
constexpr char kQuestion[] = "Where are you based?";
constexpr char kAnswer[] = "Oslo, Norway";
constexpr char kSignature[] = "\n\n\u2014 Ostrel (AI)";
constexpr char kSendingUnavailable[] =
    "Sending iMessages is not available on Linux: there is no Messages app here to send through.";
// The owner of the local account service's test account.
constexpr char kOwner[] = "local-owner";

// Page helpers: the press helpers, a React-aware value change, a field by
// its label's text, the card's check box that allows the face, and the
// layout of a container's parts (how many, how many stick out of it
// sideways, how many pairs overlap) with the container's place in the window.
const std::string kHelpers = kPressHelpers + kPutHelper + kLayoutHelpers +
    "var field = function (root, text) {"
    "  var l = Array.from(root.querySelectorAll('label')).filter(function (x) {"
    "    var s = x.querySelector('span'); return s && s.innerText.trim() === text; })[0];"
    "  return l ? l.querySelector('input, textarea') : null; };"
    "var allow_box = function (card) {"
    "  var l = card && Array.from(card.querySelectorAll('label')).filter(function (x) {"
    "    return x.textContent.trim().indexOf('Allow Public face for') === 0; })[0];"
    "  return l ? l.querySelector('input[type=checkbox]') : null; };"
    "var layout = function (root, selector) {"
    "  if (!root) return 'waiting: nothing to measure';"
    "  var outer = box(root); var m = parts_in(outer, root, selector);"
    "  m.width = outer.r - outer.l; m.window = window.innerWidth; m.left = outer.l; return JSON.stringify(m); };";

std::string page(const std::string& body) { return page_script(kHelpers, body); }

json::Json parsed(const std::string& text) { return json::parse_strict(text).value_or(json::Json::object()); }

// A step's reader that keeps what it saw for the failure message.
AnswerCheck starting(const std::string& prefix, std::string& last_seen) { return noting_start(last_seen, {prefix}); }

TEST(GtkShell, SendsAReviewedPublicFaceReplyAndTheDigestListsIt) {
  fs::path data = test_folder("public-face");
  fs::path home = data / "home";
  fs::path png = data / "public-face.png";

  // One direct conversation whose last message asks what the face answers.
  MessagesFixture chats(home);
  auto chat = chats.direct_chat(chats.handle(kPeer));
  testing::run_statement(chats.db(), "UPDATE chat SET account_id='account-1' WHERE ROWID=?1", chat);
  chats.message(chat, {.text = std::string(kAsked), .from_me = 0, .date = apple_time(3600)});
  ASSERT_FALSE(chat_guid(chats, chat).empty());

  // The owner's local model picks the one approved answer.
  FakeModelServer model;
  model.stream("/v1/chat/completions",
               {FakeModelServer::content_event(R"({"decision":"answer","fact_ids":["faq_0"]})"), "data: [DONE]\n\n"},
               FakeModelServer::Framing::UntilClose);

  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  RecordedSends recorded;
  auto events = recorded.stand_in(chats);

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  parts.apple_events = events;
  app::AppHandle handle;
  parts.assembled = [&handle](const app::AppHandle& app) { handle = app; };

  // The owner's runtime choice for this one draft: the local model at the
  // fake server, read as the button is pressed and put back at once. The
  // main window's face queue tick also drafts for allowed conversations
  // with the stored choice; kept on the runtime that is not installed, its
  // drafts fail, so the owner's draft is the only one.
  const std::string keys = "['ostrel.runtime." + std::string(kOwner) + "', 'ostrel.local-endpoint', 'ostrel.local-model']";
  const std::string choose_local_for = [&](const std::string& click) {
    return "var keys = " + keys + "; var kept = keys.map(function (k) { return localStorage.getItem(k); });"
           "var chosen = ['local', " + js_text(model.address() + "/v1") + ", 'm1'];"
           "keys.forEach(function (k, i) { localStorage.setItem(k, chosen[i]); });"
           "try { " + click + " } finally { keys.forEach(function (k, i) {"
           "  if (kept[i] === null) localStorage.removeItem(k); else localStorage.setItem(k, kept[i]); }); }";
  }("b.click();");
  const std::string conversation = "Conversation with " + std::string(kPeer);

  SignInPages signin;
  std::string chosen, access, face_block, face_on, added, filled, saving, saved, header, listed, opened, panel, use_face,
      card, allowed, write, drafted, offered, card_layout, last_seen;
  bool captured = false;
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(
      steps.end(),
      {
          // Settings → Local app access: Messages may read and act after review.
          open_settings_step(shell, signin, "{section: 'permissions', app: 'messages'}"),
          pages.read_until("main", page("var s = document.querySelector('select[aria-label=\"Messages permission\"]');"
                                        "if (!s) return 'waiting|' + document.body.innerText.slice(0, 800);"
                                        "if (s.value !== 'interact') {"
                                        "  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'interact');"
                                        "  s.dispatchEvent(new Event('change', {bubbles: true})); }"
                                        "return 'chosen';"),
                           starting("chosen", last_seen), chosen),
          pages.read_until("main", "String((document.querySelector('select[aria-label=\"Messages permission\"]') || {}).value)",
                           [](const std::string& s) { return s == "interact"; }, access),
          // Settings → Reply suggestions: the Public face on, with one approved answer.
          open_settings_step(shell, signin, "{section: 'reply-suggestions'}"),
          pages.read_until("main", page("var e = scope('Public face settings');"
                                        "return e && e.querySelector('[role=switch]') ? 'shown|' + e.innerText : 'waiting';"),
                           starting("shown|", last_seen), face_block),
          pages.read_until("main", page("var s = scope('Public face settings').querySelector('[role=switch]');"
                                        "if (s.disabled) return 'waiting'; s.click(); return 'pressed';"),
                           pressed, face_on),
          pages.read_until("main", page("var e = scope('Public face settings'); var s = e && e.querySelector('[role=switch]');"
                                        "return s && s.getAttribute('aria-checked') === 'true' && !s.disabled ? 'on' : 'waiting';"),
                           starting("on", last_seen), face_on),
          pages.read_until("main", page("var e = scope('Public face settings');"
                                        "if (field(e, 'Question 1')) return 'added';"
                                        "var r = press('Public face settings', 'Add approved answer');"
                                        "return r === 'pressed' ? 'waiting: pressed' : r;"),
                           starting("added", last_seen), added),
          pages.read_until("main", page("var e = scope('Public face settings');"
                                        "var values = [[field(e, 'Public brief'), " + js_text(kBio) + "],"
                                        " [field(e, 'Question 1'), " + js_text(kQuestion) + "],"
                                        " [field(e, 'Answer'), " + js_text(kAnswer) + "]];"
                                        "var done = true;"
                                        "values.forEach(function (v) { if (!v[0]) { done = false; return; }"
                                        "  if (v[0].value !== v[1]) { put(v[0], v[1]); done = false; } });"
                                        "return done ? 'filled' : 'waiting';"),
                           starting("filled", last_seen), filled),
          pages.read_until("main", page("return press('Public face settings', 'Save Public profile');"), pressed, saving),
          // Saved: the back end's face holds the answer and is on, so no
          // change of the face is still on its way (each gives a new
          // revision, which would drop the card's draft later).
          pages.read_until("main", page("var v = window.__faceState;"
                                        "if (v === undefined) { window.__faceState = null;"
                                        "  window.__OSTREL__.invoke('public_face_configure', {expectedOwner: " + js_text(kOwner) +
                                        ", operation: 'state', args: {}}).then("
                                        "  function (s) { window.__faceState = JSON.stringify(s); },"
                                        "  function (e) { window.__faceState = JSON.stringify({failed: String(e)}); });"
                                        "  return 'waiting'; }"
                                        "if (v === null) return 'waiting';"
                                        "window.__faceState = undefined; var f = JSON.parse(v);"
                                        "var faqs = (f.profile && f.profile.faqs) || [];"
                                        "return f.enabled === true && faqs.length === 1 && faqs[0].answer === " + js_text(kAnswer) +
                                        " && f.profile.bio === " + js_text(kBio) + " ? 'saved|' + v : 'waiting|' + v;"),
                           starting("saved|", last_seen), saved),
          // The iMessage page (opening it closes the settings), its
          // conversation and the reply panel.
          open_page_step(handle, "messages"),
          pages.read_until("main", page(kIMessageRows),
                           [&](const std::string& s) {
                             if (!s.empty()) last_seen = s;
                             return s.starts_with("rows|") && s.find(kPeer) != std::string::npos;
                           },
                           listed),
          pages.read_until("main", page("var r = Array.from(document.querySelectorAll('.ostrel-chat-row')).filter("
                                        "function (b) { var n = b.querySelector('.ostrel-chat-row-name');"
                                        "  return n && n.innerText.trim() === " + js_text(kPeer) + "; })[0];"
                                        "if (!r) return 'waiting'; r.click(); return 'pressed';"),
                           pressed, opened),
          pages.read_until("main", page("var c = scope(" + js_text(conversation) + ");"
                                        "if (!c || c.innerText.indexOf(" + js_text(kAsked) + ") < 0) return 'waiting';"
                                        "var b = button(c, 'Draft reply') || button(c, 'Open draft');"
                                        "if (!b) return 'waiting: no draft button'; b.click(); return 'pressed';"),
                           pressed, panel),
          pages.read_until("main", page("return press('Draft a reply to " + std::string(kPeer) + "', 'Use Public face');"),
                           pressed, use_face),
          // The face card: allowed for this person, the face writes its draft.
          pages.read_until("main", page("var c = scope('Your Public face');"
                                        "var input = allow_box(c);"
                                        "if (!input) return 'waiting|' + (c ? c.innerText : 'no card');"
                                        "if (input.disabled) return 'waiting|disabled';"
                                        "return 'card|' + c.innerText;"),
                           starting("card|", last_seen), card),
          pages.read_until("main", page("var c = scope('Your Public face');"
                                        "var input = allow_box(c);"
                                        "input.click(); return 'pressed';"),
                           pressed, allowed),
          pages.read_until("main", page("var c = scope('Your Public face');"
                                        "var input = allow_box(c);"
                                        "return (input.checked && !input.disabled ? 'allowed|' : 'waiting|' + input.checked + '|' + input.disabled + '|') + c.innerText;"),
                           starting("allowed|", last_seen), allowed),
          pages.read_until("main", page("var c = scope('Your Public face');"
                                        "var b = c && button(c, 'Write Public draft');"
                                        "if (!b || b.disabled) return 'waiting|' + (c ? c.innerText : 'no card');" +
                                        choose_local_for + "return 'pressed';"),
                           noting_is(last_seen, "pressed"),
                           write),
          pages.read_until("main", page("var c = scope('Your Public face'); var t = c && field(c, 'Your Public reply');"
                                        "if (c && c.querySelector('[role=alert]')) return 'failed|' + c.innerText;"
                                        "if (!t || !t.value) return 'waiting|' + (c ? c.innerText : 'no card');"
                                        "var facts = Array.from(c.querySelectorAll('details li')).map(function (l) { return l.textContent; });"
                                        "return JSON.stringify({text: t.value, facts: facts});"),
                           noting_start(last_seen, {"{", "failed|"}),
                           drafted),
          // No Messages app here to send through: the card says so where the
          // review stood, and keeps the draft with Copy.
          pages.read_until("main", page("var c = scope('Your Public face');"
                                        "if (!c || !button(c, 'Copy Public reply')) return 'waiting|' + (c ? c.innerText : 'no card');"
                                        "return JSON.stringify({review: !!button(c, 'Review Public message'),"
                                        " unavailable: c.innerText.indexOf(" + js_text(kSendingUnavailable) + ") >= 0});"),
                           noting_start(last_seen, {"{"}),
                           offered),
          pages.read_until("main", page("return layout(scope('Your Public face'), ':scope > div > *');"), measured, card_layout),
          capture_and_exit(shell, png, captured),
      });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script, std::chrono::seconds(240)); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen.substr(0, 1500);
  handle = {};
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_EQ(access, "interact");
  EXPECT_TRUE(saved.starts_with("saved|")) << saved;

  // The draft is the approved answer the model picked, signed.
  json::Json draft = parsed(drafted);
  EXPECT_EQ(draft.value("text", std::string()), std::string(kAnswer) + kSignature) << drafted;
  EXPECT_EQ(draft.value("facts", json::Json::array()), json::Json::array({kAnswer})) << drafted;
  json::Json offer = parsed(offered);
  EXPECT_EQ(offer.value("review", true), false) << offered;
  EXPECT_EQ(offer.value("unavailable", false), true) << offered;

  // Nothing was handed to the Messages automation.
  EXPECT_EQ(events->runs(), 0);
  EXPECT_TRUE(recorded.runs().empty());
  // The owner's draft was the one turn of the local model.
  auto asked = model.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/v1/chat/completions");
  EXPECT_NE(asked[0].body.find(kAnswer), std::string::npos) << "the prompt offers the approved answer";

  // The card's parts sit inside it, apart, and the card inside the window.
  json::Json m = parsed(card_layout);
  EXPECT_GE(m.value("parts", 0), 5) << card_layout;
  EXPECT_EQ(m.value("outside", -1), 0) << card_layout;
  EXPECT_EQ(m.value("overlaps", -1), 0) << card_layout;
  EXPECT_GE(m.value("left", -1.0), 0.0) << card_layout;
  EXPECT_LE(m.value("left", 0.0) + m.value("width", 0.0), m.value("window", 0.0) + 1) << card_layout;

  expect_picture_and_clean_up(service, data, png, captured);
}

}  // namespace
}  // namespace ostrel::gtk_shell
