// The approval card of a shell command in the real shell on a private X
// server. Signed in through the local account service, with the scripted
// agent runtime of testing/acp-peer as Claude, the owner asks a question;
// the runtime reports a `cd src` it ran and then asks to run a command
// with a file name too long for one line, in a working folder of its own.
// At the window's default size, 1200 × 800, and at 1440 × 900, with the
// log scrolled to it, the card lies inside the chat column, its command box
// and every line of the command inside the card, with no sideways scroll,
// and no line of its notes past its sides either;
// its heading, the command, the `cwd` line and the note that the shell may
// have moved show as text, and its buttons lie inside the card and the
// window. A capture of each size is kept under the build tree. The owner
// presses "Allow once": the runtime receives that option, the card goes and
// the answer goes on.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.h"
#include "desktop/startup/entry.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "testing/acp_peer.h"
#include "testing/fake_runtimes.h"
#include "testing/setup_skip.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using testing::AcpPeer;
using testing::FakeRuntimes;

constexpr char kQuestion[] = "Show me the start of the long report.";
constexpr char kAfterApproval[] = "Those are its first twenty lines.";
constexpr char kFolder[] = "/srv/reports";
constexpr char kMoved[] = "The assistant's shell may have moved from the working folder";

struct WindowSize {
  int width;
  int height;
};
constexpr WindowSize kSizes[] = {{1200, 800}, {1440, 900}};

// A file name of 200 characters with no place a line may break.
std::string long_name() {
  std::string name;
  while (name.size() < 196) name += "quarterly_";
  return name.substr(0, 196) + ".txt";
}

std::string command() { return "cat src/" + long_name() + " | head -n 20"; }

// Page helpers: the card in the conversation, boxes and what lies inside.
const std::string kHelpers =
    "var box = function (el) { var r = el.getBoundingClientRect(); return {l: r.left, t: r.top, r: r.right, b: r.bottom}; };"
    "var inside = function (a, o) { return a.l >= o.l - 1 && a.r <= o.r + 1 && a.t >= o.t - 1 && a.b <= o.b + 1; };"
    "var log = function () { return document.querySelector('.ostrel-chat [role=log]'); };"
    "var card = function () { var l = log(); return l ? l.querySelector('.os-permission-card') : null; };"
    // Drawn at its own middle: nothing lies over it there.
    "var shown = function (el) { var b = box(el); if (b.r - b.l < 1) return false;"
    "  var hit = document.elementFromPoint((b.l + b.r) / 2, (b.t + b.b) / 2); return !!hit && el.contains(hit); };";

std::string page(const std::string& body) {
  return page_script(kHelpers, "try {" + body + "} catch (e) { return 'waiting|' + e; }");
}

// Puts `text` into the composer once and sends it once the button is ready.
std::string type_and_send(const std::string& text) {
  return page("var box = document.querySelector('[role=textbox][aria-label^=\"Message \"]');"
              "if (!box || !box.editor) return 'waiting';"
              "if (window.__typed !== " + js_text(text) + ") {"
              "  window.__typed = " + js_text(text) + ";"
              "  box.editor.chain().focus().insertContent(" + js_text(text) + ").run();"
              "  return 'typed';"
              "}"
              "var send = document.querySelector('[data-testid=send-message]');"
              "if (!send || send.disabled) return 'waiting';"
              "send.click(); return 'sent';");
}

// The log scrolled to the card, then the card's layout as JSON: whether it
// lies inside the chat column; its command box inside it, the outermost
// edges of the command's lines against the card's and the box's sideways
// scroll; the card's texts with a line past its sides; its title, box and
// notes as shown text; and each button, inside the card and the window.
const std::string kCardLayout = page(
    "var c = card(); if (!c) { var p = document.querySelector('.ostrel-chat'); return 'waiting|' + (p ? p.innerText.slice(-600) : 'no chat'); }"
    // The program's cover lies over the page until the shared screen is ready.
    "if (document.querySelector('.os-cover')) return 'waiting|the cover';"
    "c.scrollIntoView({block: 'end'});"
    "var k = box(c), win = {l: 0, t: 0, r: innerWidth, b: innerHeight};"
    "var column = box(log());"
    "var subject = c.querySelector('[data-testid=permission-subject]');"
    "var title = c.querySelector('.os-card-title');"
    "var lines = [];"
    "if (subject) { var range = document.createRange(); range.selectNodeContents(subject);"
    "  lines = Array.from(range.getClientRects()).filter(function (r) { return r.width > 0; }); }"
    // Each line of the card's text that reaches past the card's sides.
    "var past = [], walk = document.createTreeWalker(c, NodeFilter.SHOW_TEXT), t;"
    "while ((t = walk.nextNode())) { var rr = document.createRange(); rr.selectNodeContents(t);"
    "  if (Array.from(rr.getClientRects()).some(function (r) { return r.width > 0 && (r.left < k.l - 1 || r.right > k.r + 1); }))"
    "    past.push(t.textContent.trim().slice(0, 60)); }"
    "var right = lines.reduce(function (m, r) { return Math.max(m, r.right); }, 0);"
    "var left = lines.reduce(function (m, r) { return Math.min(m, r.left); }, 1e9);"
    "return JSON.stringify({"
    "  window: innerWidth,"
    "  inColumn: k.l >= column.l - 1 && k.r <= column.r + 1,"
    "  subjectInCard: !!subject && inside(box(subject), k),"
    "  lines: lines.length, linesRight: Math.round(right), linesLeft: Math.round(left), cardLeft: Math.round(k.l), cardRight: Math.round(k.r),"
    "  past: past,"
    "  scrolls: subject ? subject.scrollWidth > subject.clientWidth + 1 : null,"
    "  title: title && shown(title) ? title.innerText.trim() : '',"
    "  subject: subject && shown(subject) ? subject.innerText : '',"
    "  notes: Array.from(c.querySelectorAll('[data-testid=permission-note]')).filter(shown).map(function (n) { return n.innerText.trim(); }),"
    "  buttons: Array.from(c.querySelectorAll('.os-button-row button')).map(function (b) {"
    "    var x = box(b); return b.innerText.trim() + (inside(x, k) ? '' : ' outside the card') + (inside(x, win) && shown(b) ? '' : ' out of sight'); })"
    "});");

// "Allow once" pressed on the card.
const std::string kAllow = page(
    "var c = card(); if (!c) return 'waiting|no card';"
    "var b = Array.from(c.querySelectorAll('button')).filter(function (x) { return x.innerText.trim() === 'Allow once'; })[0];"
    "if (!b || b.disabled) return 'waiting|no Allow once'; b.click(); return 'pressed';");

// The last answer once finished: "done|card|<text>" ("no card" once the
// card went), or "error|<the pane's error>".
const std::string kAnswered = page(
    "var alert = document.querySelector('.ostrel-chat-error');"
    "if (alert && alert.innerText.trim()) return 'error|' + alert.innerText;"
    "var answers = document.querySelectorAll('.ostrel-turn-assistant'); var last = answers[answers.length - 1];"
    "if (!last || last.getAttribute('data-state') === 'streaming') return 'waiting';"
    "return 'done|' + (card() ? 'card' : 'no card') + '|' + last.innerText;");

class CommandCardWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AcpPeer::available()) OSTREL_SKIP_UNLESS_SET_UP() << "Node.js or the scripted runtime's packages are missing";
    data_ = test_folder("command-card");
    // Claude's own program says the owner is signed in; Codex's and Cursor's
    // say not, so Claude is the runtime the pane picks.
    fs::path programs = data_ / "programs";
    FakeRuntimes::program(programs, "claude", "exit 0");
    FakeRuntimes::program(programs, "codex", "exit 1");
    FakeRuntimes::program(programs, "cursor-agent", "exit 1");
    put_first_on_path(peer_.bin());
    put_first_on_path(programs);
  }

  AcpPeer peer_{"command-card-peer"};
  fs::path data_;
};

// A capture's file name at a size.
std::string capture_name(const WindowSize& size) {
  return "command-card-" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".png";
}

// Where the captures are kept for looking at: beside the built programs'
// folder (each run takes them in its own folder first, so that runs side by
// side never read each other's).
fs::path captures() {
  const char* bin = std::getenv("OSTREL_BIN_DIR");
  fs::path folder = (bin ? fs::path(bin).parent_path() : fs::temp_directory_path()) / "command-card";
  fs::create_directories(folder);
  return folder;
}

TEST_F(CommandCardWindow, AShellCommandsCardKeepsItsLongWordInsideAndIsAllowedOnce) {
  json::Json moved = {{"toolCallId", "call-cd"},
                      {"title", "cd src"},
                      {"kind", "execute"},
                      {"status", "completed"},
                      {"rawInput", {{"command", "cd src"}}}};
  json::Json asked = {{"toolCallId", "call-cat"},
                      {"title", "cat"},
                      {"kind", "execute"},
                      {"rawInput", {{"command", command()}, {"cwd", kFolder}}}};
  json::Json scenario;
  scenario["turns"] = json::Json::array({json::Json::array({
      json::Json{{"tool", moved}},
      json::Json{{"permission",
                  {{"toolCall", asked},
                   {"options",
                    json::Json::array({{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}},
                                       {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}})}}}},
      json::Json{{"chunk", kAfterApproval}},
      json::Json{{"stop", "end_turn"}},
  })});
  peer_.scenario(scenario);
  LocalService service = start_service(data_ / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;
  const fs::path kept = captures();

  GtkShell shell({});
  Pages pages(shell);
  SignInPages signin;
  std::string reloaded, sent, allowed, answer, last_seen;
  std::string width[std::size(kSizes)], layout[std::size(kSizes)];
  bool captured[std::size(kSizes)] = {};
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(steps.end(),
               {
                   [&] {
                     if (!signin.home.starts_with("home|")) shell.request_exit(1);
                     return true;
                   },
                   [&] {
                     // The context a turn can get in this build, Claude as the runtime,
                     // and the Agent mode with help on this computer, whose commands
                     // the owner is asked to allow.
                     shell.evaluate("main",
                                    "localStorage.setItem('ostrel.context.local-owner', JSON.stringify(['calendar', 'goals']));"
                                    "localStorage.setItem('ostrel.runtime.local-owner', 'claude');"
                                    "localStorage.setItem('ostrel.chat-mode.local-owner', 'agent');"
                                    "localStorage.setItem('ostrel.computer.local-owner', 'true');"
                                    "localStorage.setItem('ostrel.approvals.local-owner', 'ask');"
                                    "window.__chosen = true; location.reload(); 'chosen'",
                                    [](auto) {});
                     return true;
                   },
                   pages.read_until("main",
                                    "String(!window.__chosen && !!document.querySelector('[role=textbox][aria-label^=\"Message \"]'))",
                                    [](const std::string& s) { return s == "true"; }, reloaded),
                   pages.read_until("main", type_and_send(kQuestion), [](const std::string& s) { return s == "sent"; }, sent),
               });
  for (std::size_t n = 0; n < std::size(kSizes); ++n) {
    const WindowSize size = kSizes[n];
    const fs::path png = data_ / capture_name(size);
    steps.insert(steps.end(),
                 {
                     [&shell, size] {
                       shell.set_window_size("main", size.width, size.height);
                       return true;
                     },
                     pages.read_until("main", "String(innerWidth)",
                                      [w = std::to_string(size.width)](const std::string& s) { return s == w; }, width[n]),
                     pages.read_until("main", kCardLayout, noting(last_seen, measured), layout[n]),
                     frames_step(),
                     capture_when_drawn(shell, png, captured[n]),
                 });
  }
  steps.insert(steps.end(),
               {
                   pages.read_until("main", kAllow, noting(last_seen, pressed), allowed),
                   pages.read_until("main", kAnswered, noting_start(last_seen, {"done|", "error|"}), answer),
                   [&] {
                     shell.request_exit(0);
                     return true;
                   },
               });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, signed_in_parts(service, data_)), 0)
      << signin.last_seen.substr(0, 400) << "\n" << last_seen.substr(0, 1500);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_EQ(sent, "sent");

  for (std::size_t n = 0; n < std::size(kSizes); ++n) {
    const std::string at = std::to_string(kSizes[n].width) + " x " + std::to_string(kSizes[n].height) + ": ";
    json::Json l = json::parse_strict(layout[n]).value_or(json::Json::object());
    ASSERT_TRUE(l.contains("window")) << at << layout[n] << [&] { std::string all; for (auto& m : peer_.received()) all += json::dump(m).substr(0, 600) + "\n"; return all; }();
    EXPECT_EQ(l["window"], kSizes[n].width) << at << layout[n];
    EXPECT_EQ(l["inColumn"], true) << at << "the card past the chat column: " << layout[n];
    EXPECT_EQ(l["subjectInCard"], true) << at << "the command box past the card: " << layout[n];
    // Every line of the command within the card's edges, and nothing to scroll to sideways.
    EXPECT_GT(l.value("lines", 0), 1) << at << "the long word on one line: " << layout[n];
    EXPECT_LE(l.value("linesRight", 1e9), l.value("cardRight", 0)) << at << "a line of the command past the card's right edge: " << layout[n];
    EXPECT_GE(l.value("linesLeft", -1), l.value("cardLeft", 0)) << at << layout[n];
    EXPECT_EQ(l["scrolls"], false) << at << "the command box scrolls sideways: " << layout[n];
    EXPECT_EQ(l["past"], json::Json::array()) << at << "text past the card's sides: " << layout[n];
    EXPECT_EQ(l["title"], "Run this command?") << at << layout[n];
    // The box shows the command whole, joined again where it broke, then the folder.
    std::string subject = l.value("subject", std::string());
    std::erase(subject, '\n');
    EXPECT_EQ(subject, command() + "cwd: " + kFolder) << at << layout[n];
    bool moved_note = false;
    for (const auto& note : l.value("notes", json::Json::array()))
      if (note.get<std::string>().starts_with(kMoved)) moved_note = true;
    EXPECT_TRUE(moved_note) << at << "no note that the shell may have moved: " << layout[n];
    EXPECT_EQ(l["buttons"], (json::Json::array({"Allow once", "Deny"}))) << at << layout[n];
    EXPECT_TRUE(captured[n]) << at;
    if (!captured[n]) continue;
    expect_a_picture(data_ / capture_name(kSizes[n]));
    std::error_code error;
    fs::copy_file(data_ / capture_name(kSizes[n]), kept / capture_name(kSizes[n]), fs::copy_options::overwrite_existing, error);
  }

  EXPECT_EQ(allowed, "pressed");
  EXPECT_TRUE(answer.starts_with(std::string("done|no card|") + kAfterApproval)) << answer;
  json::Json outcome;
  for (const auto& message : peer_.received())
    if (!message.contains("method") && message.contains("result") && message["result"].contains("outcome"))
      outcome = message["result"]["outcome"];
  EXPECT_EQ(outcome, (json::Json{{"optionId", "yes"}, {"outcome", "selected"}}));
  service.child.kill();
  fs::remove_all(data_);
}

}  // namespace
}  // namespace ostrel::gtk_shell
