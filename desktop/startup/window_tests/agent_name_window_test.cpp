// The agent's name and the first run's runtime setup in the real shell on a
// private X server. Signed in through the local account service, the owner
// opens Settings from the sidebar, renames the agent in Agent runtimes and
// sees the chat's heading and its composer take the new name (and the name
// Quick Ask reads), which the account then holds; the agent settings dialog
// draws the 80-pixel face, its Model list and the Linear card inside the
// dialog without overlaps, and renames the agent again. On a fresh start,
// "Set up agent runtimes" on the sign-in page opens the Agent runtimes
// section itself, with its way back.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "desktop/startup/entry.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "desktop/shell/gtk/tests/step_script.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;

// Page helpers: the press helpers, a React-aware field change, an Enter in a
// field, the chat's heading and composer placeholder, and layout boxes.
const std::string kHelpers = kPressHelpers + kPutHelper + kLayoutHelpers +
                             "var enter = function (field) {"
                             "  field.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); };"
                             "var chat = function () {"
                             "  var n = document.querySelector('.ostrel-chat .os-chat-pane-bar .ostrel-agent-name');"
                             "  var p = document.querySelector('.ostrel-chat [data-placeholder]');"
                             "  return (n ? n.innerText.trim() : '') + '|' + (p ? p.getAttribute('data-placeholder') : ''); };";

std::string page(const std::string& body) { return page_script(kHelpers, body); }

// Renames the agent in the editor inside `root_js` (an expression) once its
// field shows, then answers "saved|<note>" once the note says so.
std::string rename_in(const std::string& root_js, const std::string& name) {
  return page("var root = " + root_js + "; if (!root) return 'waiting: no root';"
              "var g = root.querySelector('[role=group][aria-label=\"Agent name\"]'); if (!g) return 'waiting: no editor';"
              "var f = g.querySelector('input'); var note = g.querySelector('[role=status]').innerText;"
              "if (note.indexOf('Saved. Your agent is now called ') === 0) return 'saved|' + note;"
              "if (f.value !== " + js_text(name) + ") { f.focus(); put(f, " + js_text(name) + "); }"
              "enter(f); return 'waiting: ' + note;");
}

// The open agent settings dialog: "dialog|<the Model list's entries and
// whether it is disabled>|<the Linear card's text>|<its buttons>" once both
// show, then the layout of the dialog's parts inside its box.
const std::string kDialogParts = page(
    "var d = document.querySelector('.ostrel-agent-settings'); if (!d) return 'waiting: no dialog';"
    "var m = Array.from(d.querySelectorAll('label')).filter(function (l) {"
    "  var s = l.querySelector('span'); return s && s.innerText.trim() === 'Model'; })[0];"
    "var list = m && m.querySelector('select'); var card = scope('Linear connection');"
    "if (!list || !card) return 'waiting: ' + d.innerText.slice(0, 300);"
    "var entries = Array.from(list.options).map(function (o) { return o.textContent; }).join(',');"
    "var buttons = Array.from(card.querySelectorAll('button')).map(function (b) {"
    "  return b.innerText.trim() + (b.disabled ? ' (off)' : ''); }).join(',');"
    "return 'dialog|' + entries + (list.disabled ? ' (off)' : '') + '|' + card.innerText.replace(/\\n+/g, ' ') + '|' + buttons;");

// The dialog's blocks, and the parts of its Runtime block and Linear card.
std::string dialog_layout(const std::string& selector) {
  return page("var d = document.querySelector('.ostrel-agent-settings');"
              "return JSON.stringify(parts_in(box(d), d, " + js_text(selector) + "));");
}

TEST(GtkShell, RenamingTheAgentReachesTheChatAndTheAccount) {
  fs::path data = test_folder("agent-name");
  fs::path png = data / "agent-name.png";
  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);

  SignInPages signin;
  std::string before, opened, section, saved, editor_layout, closed, renamed, stored, dialog, face, dialog_parts, blocks, inner,
      saved_again, renamed_again, last_seen;
  bool captured = false;
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(
      steps.end(),
      {
          pages.read_until("main", page("var c = chat(); return c.indexOf('Ostrel Bot|Message Ostrel Bot') === 0 ? 'chat|' + c : 'waiting|' + c;"),
                           noting_start(last_seen, {"chat|"}),
                           before),
          pages.read_until("main", page("return press('Ostrel navigation', 'Settings');"), pressed, opened),
          pages.read_until("main", page(settings_entry_body("Agent runtimes")), pressed, section),
          pages.read_until("main", rename_in("document.querySelector('.os-settings-dialog .os-runtimes')", "Nova Star"),
                           noting_start(last_seen, {"saved|"}),
                           saved),
          pages.read_until("main", page("var g = document.querySelector('.os-runtimes [role=group][aria-label=\"Agent name\"]');"
                                        "return JSON.stringify(parts_in(box(document.querySelector('.os-settings-content')), g,"
                                        "  'svg, label, input, button, p'));"),
                           measured, editor_layout),
          pages.read_until("main", page("if (!document.querySelector('.os-settings-dialog')) return 'closed';"
                                        "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return 'waiting';"),
                           [](const std::string& s) { return s == "closed"; }, closed),
          // Quick Ask, a window of its own, reads the name last shown from local storage.
          pages.read_until("main", page("var c = chat() + '|' + localStorage.getItem('ostrel.agent-name.current');"
                                        "return c === 'Nova Star|Message Nova Star|Nova Star' ? 'chat|' + c : 'waiting|' + c;"),
                           noting_start(last_seen, {"chat|"}),
                           renamed),
      });
  // The account holds the new name once the home view has sent it (800 ms
  // after the rename); until then it is read again now and then.
  steps.push_back(pages.read_until(
      "main",
      page("var r = window.__nameRead;"
           "if (r !== 'asked' && (!window.__nameAt || Date.now() - window.__nameAt > 300)) {"
           "  window.__nameAt = Date.now(); window.__nameRead = 'asked'; var bridge = window.__OSTREL__;"
           "  bridge.invoke('ostrel_account_status', {}).then(function (who) {"
           "    return bridge.invoke('ostrel_agent_name', {expectedOwner: who.sub}); })"
           "  .then(function (v) { window.__nameRead = 'read|' + JSON.stringify(v); },"
           "        function (e) { window.__nameRead = 'failed|' + e; }); }"
           "return String(r);"),
      noting(last_seen, [](const std::string& s) { return s.starts_with("read|") && s.find("\"Nova Star\"") != std::string::npos; }),
      stored));
  steps.insert(
      steps.end(),
      {
          pages.read_until("main", page("var b = document.querySelector('button[aria-label=\"Nova Star settings\"]');"
                                        "if (!b || b.disabled) return 'waiting'; b.click(); return 'pressed';"),
                           pressed, dialog),
          pages.read_until("main", page("var d = document.querySelector('[role=dialog][aria-label=\"Nova Star settings\"]');"
                                        "if (!d) return 'waiting';"
                                        "var f = d.querySelector('.ostrel-agent-settings-face svg');"
                                        "var dot = d.querySelector('.ostrel-agent-settings-face [role=img]');"
                                        "if (!f || !dot) return 'waiting: no face';"
                                        "var r = f.getBoundingClientRect();"
                                        "return 'face|' + Math.round(r.width) + '|' + dot.getAttribute('aria-label');"),
                           noting_start(last_seen, {"face|"}),
                           face),
          pages.read_until("main", kDialogParts, noting_start(last_seen, {"dialog|"}), dialog_parts),
          pages.read_until("main", dialog_layout(":scope > *"), measured, blocks),
          pages.read_until("main", dialog_layout("[aria-label=Runtime] > *, [aria-label=\"Linear connection\"] > *"), measured, inner),
          pages.read_until("main", rename_in("document.querySelector('.ostrel-agent-settings')", "Iris"),
                           noting_start(last_seen, {"saved|"}),
                           saved_again),
          pages.read_until("main", page("var d = document.querySelector('.ostrel-agent-settings');"
                                        "if (d) { button(d, 'Done').click(); return 'waiting'; }"
                                        "var c = chat(); return c === 'Iris|Message Iris' ? 'chat|' + c : 'waiting|' + c;"),
                           noting_start(last_seen, {"chat|"}),
                           renamed_again),
          capture_and_exit(shell, png, captured),
      });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen.substr(0, 1500);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_TRUE(before.starts_with("chat|")) << before;
  EXPECT_EQ(saved, "saved|Saved. Your agent is now called Nova Star.");
  expect_laid_out("the name editor", editor_layout, 5);
  EXPECT_EQ(renamed, "chat|Nova Star|Message Nova Star|Nova Star");
  EXPECT_NE(stored.find("\"Nova Star\""), std::string::npos) << stored;
  // The dot names the chat's status: the stand-in account has no runtime set up.
  EXPECT_TRUE(face.starts_with("face|80|Nova Star: ")) << face;
  // No runtime is set up here: the Model list has only the runtime's
  // default, and Linear, not connected, offers both ways to connect.
  EXPECT_TRUE(dialog_parts.starts_with("dialog|Runtime default (off)|Linear Read and write Connect Linear to search")) << dialog_parts;
  EXPECT_TRUE(dialog_parts.ends_with("|Connect Linear,Connect directly")) << dialog_parts;
  expect_laid_out("the agent settings dialog", blocks, 7);
  expect_laid_out("its Runtime block and Linear card", inner, 10);
  EXPECT_EQ(saved_again, "saved|Saved. Your agent is now called Iris.");
  EXPECT_EQ(renamed_again, "chat|Iris|Message Iris");

  expect_picture_and_clean_up(service, data, png, captured);
}

TEST(GtkShell, FirstRunSetUpAgentRuntimesOpensTheRuntimesSection) {
  fs::path data = test_folder("first-run-runtimes");
  fs::path png = data / "runtimes.png";
  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);

  std::string sign_in, opened, runtimes, back, again, last_seen;
  bool captured = false;
  Pages pages(shell);
  // The section once its check has finished: its heading, its Check again
  // enabled and the runtime rows or what the check found.
  const std::string section =
      page("var s = document.querySelector('.os-setup-page .os-runtimes'); if (!s) return 'waiting|' + document.body.innerText.slice(0, 400);"
           "if (document.body.innerText.indexOf('is not available in this version') >= 0) return 'pending|';"
           "var check = button(s, 'Check again'); if (!check || check.disabled) return 'waiting|checking';"
           "return 'section|' + s.innerText;");
  std::vector<Script::Step> steps = {
      [&shell] { return shell.window_visible("main"); },
      pages.read_until("main", "document.body.innerText",
                       [](const std::string& s) { return s.find(kSignInPage) != std::string::npos; }, sign_in),
      pages.read_until("main", page("return press(null, 'Set up agent runtimes');"), pressed, opened),
      pages.read_until("main", section, noting_start(last_seen, {"section|", "pending|"}), runtimes),
      frames_step(),
      capture_when_drawn(shell, png, captured),
      pages.read_until("main", page("return press(null, 'Back to local access setup');"), pressed, back),
      pages.read_until("main", page("return button(document, 'Back to sign-in') ? press(null, 'Set up agent runtimes') : 'waiting';"),
                       pressed, again),
      pages.read_until("main", section, noting_start(last_seen, {"section|", "pending|"}), again),
      [&shell] {
        shell.request_exit(0);
        return true;
      },
  };
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << last_seen.substr(0, 1500);
  EXPECT_TRUE(runtimes.starts_with("section|Agent runtimes")) << runtimes;
  EXPECT_NE(runtimes.find("Local models"), std::string::npos) << runtimes;
  EXPECT_TRUE(again.starts_with("section|Agent runtimes")) << again;

  expect_picture_and_clean_up(service, data, png, captured);
}

}  // namespace
}  // namespace ostrel::gtk_shell
