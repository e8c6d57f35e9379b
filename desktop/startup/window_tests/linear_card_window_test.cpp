// The chat's Linear card and the agent settings dialog in the real shell on
// a private X server. Signed in through the local account service, with the
// scripted agent runtime of testing/acp-peer as Claude and a stand-in Linear
// tool server script that reports a Codex connection, the owner asks the
// chat to file a Linear issue. The conversation shows the full Linear card
// with the request quoted, laid out inside the chat pane; "Keep as draft"
// gives the request back to the composer and sends nothing; sent again,
// "Connect Linear" connects and goes on with the request, which reaches the
// runtime with the Linear tool server. The agent settings dialog then shows
// the connection, sets the Linear card's note and the approvals' footer at
// the size of the text around them, and heads the full-access confirmation
// with its question.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.h"
#include "desktop/startup/entry.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/window_tests/chat_steps.h"
#include "desktop/shell/gtk/tests/step_script.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;

constexpr char kRequest[] = "Create a Linear issue for the leaking tap";
constexpr char kAnswer[] = "The issue is filed in Linear.";

// The Linear tool server script the program runs to connect: it reports a
// Codex connection with write access, as the real one does once the owner's
// Codex connection to Linear answers.
constexpr char kLinearScript[] =
    "const source = process.argv[3] === 'direct' ? 'direct' : 'codex';\n"
    "process.stdout.write(JSON.stringify({ source, toolCount: 12, access: 'read_write', binding: { workspace: 'w' } }));\n";

// The program's resource folder with the stand-in Linear script in place of
// the built one: every other file is the built program's own, linked.
fs::path resources_with_linear_script(const fs::path& folder) {
  const char* bin = std::getenv("OSTREL_BIN_DIR");
  const fs::path built = bin ? fs::path(bin) : fs::path(".");
  const fs::path script = fs::path("resources") / "browser-tools" / "linear-server.mjs";
  fs::create_directories(folder / script.parent_path());
  // Links the entries of `from` into `to`, except the one on the way to the script.
  auto link_all = [](const fs::path& from, const fs::path& to, const fs::path& except) {
    std::error_code error;
    if (!fs::is_directory(from, error)) return;
    for (const auto& entry : fs::directory_iterator(from)) {
      if (entry.path().filename() == except) continue;
      fs::create_symlink(entry.path(), to / entry.path().filename(), error);
    }
  };
  link_all(built, folder, "resources");
  link_all(built / "resources", folder / "resources", "browser-tools");
  link_all(built / "resources" / "browser-tools", folder / "resources" / "browser-tools", "linear-server.mjs");
  std::ofstream(folder / script) << kLinearScript;
  return folder;
}

// Page helpers: the press helpers, the layout boxes and the chat's card.
const std::string kHelpers = kPressHelpers + kLayoutHelpers +
                             "var card = function () {"
                             "  var log = document.querySelector('.ostrel-chat [role=log]');"
                             "  return log ? log.querySelector('[aria-label=\"Linear connection\"]') : null; };"
                             "var size = function (el) { return el ? getComputedStyle(el).fontSize : 'none'; };";

std::string page(const std::string& body) { return page_script(kHelpers, "try {" + body + "} catch (e) { return 'waiting|' + e; }"); }

std::string type_and_send(const std::string& text) { return page(type_and_send_body(text)); }

// The card in the conversation: "card|<the quotation>|<its buttons>".
const std::string kCard = page(
    "var c = card(); if (!c) return 'waiting|' + document.querySelector('.ostrel-chat').innerText.slice(0, 300);"
    "var q = c.querySelector('blockquote');"
    "return 'card|' + (q ? q.innerText.trim() : '') + '|' + Array.from(c.querySelectorAll('button')).map(function (b) {"
    "  return b.innerText.trim() + (b.disabled ? ' (off)' : ''); }).join(',');");

// The card's parts inside the chat pane.
const std::string kCardLayout = page(
    "var c = card(); if (!c) return 'waiting';"
    "return JSON.stringify(parts_in(box(document.querySelector('.ostrel-chat')), c,"
    "  '.os-linear-title > *, :scope > p, :scope > blockquote, .os-button-row > *'));");

// The composer once the card went: "draft|<its text>".
const std::string kDraft = page(
    "if (card()) return 'waiting|card';"
    "var box = document.querySelector('[role=textbox][aria-label^=\"Message \"]');"
    "return box && box.innerText.trim() ? 'draft|' + box.innerText.trim() : 'waiting|empty';");

// Sends what the composer holds.
const std::string kSendDraft = page(
    "var send = document.querySelector('[data-testid=send-message]');"
    "if (!send || send.disabled) return 'waiting'; send.click(); return 'pressed';");

// The last answer once finished: "done|<text>", or "error|<the pane's error>".
const std::string kAnswered =
    page(last_answer_body("if (card()) return 'waiting|card ' + card().innerText;") + "return 'done|' + last.innerText;");

// The dialog's Linear block once connected: "linear|<label line>|<note size>|<status line size>|<Use Linear in chat>".
const std::string kDialogLinear = page(
    "var d = document.querySelector('.ostrel-agent-settings');"
    "if (!d) { var b = document.querySelector('.ostrel-chat .ostrel-agent-pill'); if (b && !b.disabled) b.click(); return 'waiting'; }"
    "var c = d.querySelector('[aria-label=\"Linear connection\"]'); if (!c) return 'waiting';"
    "var status = c.querySelector('.os-status-line');"
    "var use = Array.from(d.querySelectorAll('label')).filter(function (l) { return l.innerText.trim() === 'Use Linear in chat'; })[0];"
    "if (!use) return 'waiting|' + c.innerText;"
    "return 'linear|' + status.innerText.trim() + '|' + size(c.querySelector('.os-muted')) + '|' + size(status) + '|' + use.querySelector('input').checked;");

// Computer access on, then the approvals: "approvals|<footer size>|<description size>".
const std::string kApprovals = page(
    "var d = document.querySelector('.ostrel-agent-settings');"
    "var g = d.querySelector('[aria-label=Approvals]');"
    "if (!g) { var l = Array.from(d.querySelectorAll('label')).filter(function (x) { return x.innerText.trim() === 'Let Ostrel help on this computer'; })[0];"
    "  var i = l && l.querySelector('input'); if (i && !i.checked && !i.disabled) i.click(); return 'waiting'; }"
    "var ps = g.querySelectorAll(':scope > p'); var footer = ps[ps.length - 1];"
    "return 'approvals|' + footer.innerText.trim() + '|' + size(footer) + '|' + size(g.querySelector('.ostrel-approval-description'));");

// The full-access confirmation: "confirm|<its heading>|<heading height>|<its accessible name's source>".
const std::string kConfirm = page(
    "var d = document.querySelector('.ostrel-agent-settings');"
    "var a = d.querySelector('[role=alertdialog]');"
    "if (!a) { var r = Array.from(d.querySelectorAll('label')).filter(function (x) { return x.innerText.trim() === 'Full access in this project folder'; })[0];"
    "  if (r) r.querySelector('input').click(); return 'waiting'; }"
    "var h = a.querySelector('h1, h2, h3, h4, h5, h6'); if (!h) return 'confirm|none';"
    "var named = document.getElementById(a.getAttribute('aria-labelledby') || '');"
    "return 'confirm|' + h.innerText.trim() + '|' + Math.round(h.getBoundingClientRect().height) + '|' + (named === h);");

class LinearCardWindow : public ClaudeChatWindow {
 protected:
  LinearCardWindow() : ClaudeChatWindow("linear-card") {}
};

TEST_F(LinearCardWindow, TheChatsLinearCardConnectsAndGoesOnWithTheRequest) {
  json::Json scenario;
  scenario["turns"] = json::Json::array({json::Json::array({json::Json{{"chunk", kAnswer}}, json::Json{{"stop", "end_turn"}}})});
  peer_.scenario(scenario);
  LocalService service = start_service(data_ / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;
  fs::path png = data_ / "linear-card.png";
  app::EntryParts parts = signed_in_parts(service, data_);
  parts.options.resource_dir = resources_with_linear_script(data_ / "resources");

  GtkShell shell({});
  Pages pages(shell);
  SignInPages signin;
  std::string reloaded, sent, first_card, layout, kept, draft, again, second_card, connect, answer, linear, approvals, confirm,
      last_seen;
  bool captured = false;
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(
      steps.end(),
      {
          [&] {
            // The context a turn can get in this build, and Claude as the runtime.
            shell.evaluate("main",
                           "localStorage.setItem('ostrel.context.local-owner', JSON.stringify(['calendar', 'goals']));"
                           "localStorage.setItem('ostrel.runtime.local-owner', 'claude');"
                           "window.__chosen = true; location.reload(); 'chosen'",
                           [](auto) {});
            return true;
          },
          pages.read_until("main", kReloadedToComposer, [](const std::string& s) { return s == "true"; }, reloaded),
          pages.read_until("main", type_and_send(kRequest), [](const std::string& s) { return s == "sent"; }, sent),
          pages.read_until("main", kCard, noting_start(last_seen, {"card|"}), first_card),
          pages.read_until("main", kCardLayout, measured, layout),
          pages.read_until("main", page("return press('Linear connection', 'Keep as draft');"), pressed, kept),
          pages.read_until("main", kDraft, noting_start(last_seen, {"draft|"}), draft),
          pages.read_until("main", kSendDraft, pressed, again),
          pages.read_until("main", kCard, noting_start(last_seen, {"card|"}), second_card),
          pages.read_until("main", page("return press('Linear connection', 'Connect Linear');"), pressed, connect),
          pages.read_until("main", kAnswered, noting_start(last_seen, {"done|", "error|"}), answer),
          pages.read_until("main", kDialogLinear, noting_start(last_seen, {"linear|"}), linear),
          pages.read_until("main", kApprovals, noting_start(last_seen, {"approvals|"}), approvals),
          pages.read_until("main", kConfirm, noting_start(last_seen, {"confirm|"}), confirm),
          capture_and_exit(shell, png, captured),
      });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen.substr(0, 1500);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  const std::string offered = std::string("card|") + kRequest + "|Connect Linear,Connect directly,Keep as draft";
  EXPECT_EQ(first_card, offered);
  expect_laid_out("the chat's Linear card", layout, 8);
  EXPECT_EQ(draft, std::string("draft|") + kRequest);
  EXPECT_EQ(second_card, offered);
  EXPECT_TRUE(answer.starts_with(std::string("done|") + kAnswer)) << answer;
  // One turn went to the runtime, after the connection, with the Linear tool server.
  auto prompts = peer_.received("session/prompt");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_NE(json::dump(prompts[0]).find(kRequest), std::string::npos);
  auto sessions = peer_.received("session/new");
  ASSERT_FALSE(sessions.empty());
  EXPECT_NE(json::dump(sessions.back()).find("inear"), std::string::npos) << json::dump(sessions.back()).substr(0, 1500);
  EXPECT_EQ(linear, "linear|Linear through Codex|13px|13px|true");
  EXPECT_EQ(approvals, "approvals|Applies to new turns that use this computer. Saved on this computer for your account.|12px|12px");
  // The question is the confirmation's visible heading and its name.
  const std::string heading = "confirm|Turn on full access in this project folder?|";
  ASSERT_TRUE(confirm.starts_with(heading) && confirm.ends_with("|true")) << confirm;
  EXPECT_GT(std::atoi(confirm.substr(heading.size()).c_str()), 10) << confirm;
  expect_picture_and_clean_up(service, data_, png, captured);
}

}  // namespace
}  // namespace ostrel::gtk_shell
