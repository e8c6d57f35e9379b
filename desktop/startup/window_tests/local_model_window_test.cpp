// The chat on a local model in the real shell on a private X server: the
// owner signs in through the local account service program, no cloud runtime
// is signed in, and a stand-in local model server with an OpenAI-style
// interface runs on 127.0.0.1 at the address the local model choice names.
// The chat's model menu lists the server's two models under "Local · on
// this computer"; choosing the second makes it the pill's model, and a
// question sent then goes to that server with that model and its answer
// streams into the conversation. The agent settings dialog, on the local
// runtime with no server at the default address, says so and does not say
// Ready; once the owner picks a custom address in Settings → Agent runtimes,
// the dialog opened again asks that address and says what runs there, with
// the tools a local turn goes without shown off.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.h"
#include "desktop/startup/entry.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/window_tests/chat_steps.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "testing/fake_model_server.h"
#include "testing/fake_runtimes.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using testing::FakeModelServer;
using testing::FakeRuntimes;
using namespace std::chrono_literals;

constexpr char kQuestion[] = "What should I cook tonight?";
constexpr char kFirst[] = "A warm lentil soup, ";
constexpr char kSecond[] = "with fresh bread.";

std::string page(const std::string& body) {
  return page_script(kPressHelpers, "try {" + body + "} catch (e) { return 'waiting|' + e; }");
}

// The local group of the open model menu: its models, or what it says.
constexpr char kLocalGroup[] =
    "var pill = Array.from(document.querySelectorAll('button')).filter(function (b) {"
    "  return /^Model: /.test(b.getAttribute('aria-label') || ''); })[0];"
    "if (!pill) return 'waiting|no model pill';"
    "var g = scope('Local \u00b7 on this computer');"
    "if (!g) { if (pill.getAttribute('aria-expanded') !== 'true') pill.click(); return 'waiting|menu closed'; }"
    "var items = Array.from(g.querySelectorAll('[role=menuitemradio]')).map(function (b) {"
    "  return b.querySelector('.ostrel-menu-label').innerText.trim(); });"
    "return items.length ? 'models|' + items.join('|') : 'waiting|' + g.innerText;";

// Chooses the model of that name in the local group.
std::string choose(const std::string& model) {
  return "var g = scope('Local \u00b7 on this computer'); if (!g) return 'waiting';"
         "var b = Array.from(g.querySelectorAll('[role=menuitemradio]')).filter(function (x) {"
         "  return x.querySelector('.ostrel-menu-label').innerText.trim() === " + js_text(model) + "; })[0];"
         "if (!b) return 'waiting'; b.click(); return 'pressed';";
}

constexpr char kPill[] =
    "var pill = Array.from(document.querySelectorAll('button')).filter(function (b) {"
    "  return /^Model: /.test(b.getAttribute('aria-label') || ''); })[0];"
    "return pill ? pill.getAttribute('aria-label') : 'waiting';";

// The last answer: "streaming|<text>" while it is written, "done|<text>"
// once finished, "error|<text>" for the pane's error.
constexpr char kAnswer[] =
    "var alert = document.querySelector('.ostrel-chat-error');"
    "if (alert && alert.innerText.trim()) return 'error|' + alert.innerText;"
    "var answers = document.querySelectorAll('.ostrel-turn-assistant');"
    "var last = answers[answers.length - 1];"
    "if (!last) return 'waiting';"
    "return (last.getAttribute('data-state') === 'streaming' ? 'streaming|' : 'done|') + last.innerText;";

TEST(GtkShell, TheChatsLocalModelMenuListsChoosesAndAnswersInTheRealWindow) {
  fs::path data = test_folder("local-model");
  fs::path home = data / "home";
  fs::path programs = data / "programs";
  fs::path png = data / "local-model.png";
  // No cloud runtime is signed in.
  FakeRuntimes::program(programs, "claude", "exit 1");
  FakeRuntimes::program(programs, "codex", "exit 1");
  FakeRuntimes::program(programs, "cursor-agent", "exit 1");
  put_first_on_path(programs);

  FakeModelServer server;
  server.offer_models({"llama3.1:8b", "qwen3:8b"});
  server.stream("/v1/chat/completions",
                {FakeModelServer::content_event(kFirst), FakeModelServer::content_event(kSecond), "data: [DONE]\n\n"},
                FakeModelServer::Framing::Chunked, 400ms);

  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  GtkShell shell({});
  SignInPages signin;
  std::string reloaded, listed, chosen, pill, sent, answer, last_seen;
  std::vector<std::string> streamed;
  bool captured = false;
  auto note = [&last_seen](const std::string& s) {
    last_seen = s;
    return !s.empty() && !s.starts_with("waiting");
  };
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  const std::string endpoint = server.address() + "/v1";
  steps.insert(
      steps.end(),
      {
          [&] {
            shell.evaluate("main",
                           "localStorage.setItem('ostrel.local-endpoint', " + js_text(endpoint) +
                               "); window.__chosen = true; location.reload(); 'chosen'",
                           [](auto) {});
            return true;
          },
          pages.read_until("main", "(window.__chosen ? 'chosen' : 'fresh') + '|' + Array.from(document.querySelectorAll('[role=textbox]')).map(function (b) { return b.getAttribute('aria-label'); }).join(',')",
                           [&](const std::string& s) {
                             last_seen = "reload: " + s;
                             return s.starts_with("fresh|") && s.find("Message ") != std::string::npos;
                           },
                           reloaded),
          pages.read_until("main", page(kLocalGroup), note, listed),
          pages.read_until("main", page(choose("qwen3:8b")), pressed, chosen),
          pages.read_until("main", page(kPill), note, pill),
          pages.read_until("main", page(type_and_send_body(kQuestion)), [](const std::string& s) { return s == "sent"; }, sent),
          pages.read_until("main", page(kAnswer),
                           [&](const std::string& s) {
                             last_seen = s;
                             if (s.starts_with("streaming|")) streamed.push_back(s);
                             return s.starts_with("error|") ||
                                    (s.starts_with("done|") && s.find(kSecond) != std::string::npos);
                           },
                           answer),
          capture_and_exit(shell, png, captured),
      });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, signed_in_parts(service, data)), 0) << signin.last_seen.substr(0, 400) << "\n"
                                                                  << last_seen.substr(0, 1500);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_EQ(listed, "models|llama3.1:8b|qwen3:8b");
  EXPECT_EQ(pill, "Model: qwen3:8b");
  EXPECT_TRUE(answer.starts_with("done|" + std::string(kFirst) + kSecond)) << answer;
  // The server was asked with the chosen model, for a streamed answer with the question in it.
  bool asked = false;
  for (const auto& request : server.requests()) {
    if (request.path != "/v1/chat/completions") continue;
    json::Json body = json::parse_strict(request.body).value_or(json::Json::object());
    asked = body.value("model", "") == "qwen3:8b" && body.value("stream", false) &&
            request.body.find(kQuestion) != std::string::npos;
  }
  EXPECT_TRUE(asked);
  EXPECT_FALSE(streamed.empty()) << "the answer was never seen while it was written";
  expect_picture_and_clean_up(service, data, png, captured);
}

// The open agent settings dialog (opened from the chat's pill first):
// "dialog|<status dot>|<runtime radios>|<the Runtime block's local line>|
// <Model entries>|<tool switches: name=checked/disabled>|<the local note>".
std::string dialog_state(const std::string& want) {
  return page(
      "var d = document.querySelector('.ostrel-agent-settings');"
      "if (!d) { var b = document.querySelector('.ostrel-chat .ostrel-agent-pill'); if (b && !b.disabled) b.click(); return 'waiting|no dialog'; }"
      "var r = d.querySelector('[aria-label=Runtime]'); var dot = d.querySelector('.ostrel-agent-settings-face [role=img]');"
      "var line = Array.from(r.querySelectorAll(':scope > p')).map(function (p) { return p.innerText.trim(); }).filter(function (t) {"
      "  return /^(Runs on|No local model server)/.test(t); })[0] || '';"
      "if (line.indexOf(" + js_text(want) + ") !== 0) return 'waiting|' + line;"
      // The chat is still loading its saved conversation: its status is not said yet.
      "if (/: Connecting$/.test(dot.getAttribute('aria-label'))) return 'waiting|connecting';"
      "var radios = Array.from(r.querySelectorAll('label')).filter(function (l) { return l.querySelector('input[type=radio]'); })"
      "  .map(function (l) { return l.innerText.trim() + (l.querySelector('input').checked ? '*' : ''); }).join(',');"
      "var select = r.querySelector('select');"
      "var models = Array.from(select.options).map(function (o) { return o.textContent; }).join(',');"
      "var tools = ['Let Ostrel help on this computer', 'Use additional Ostrel records & actions', 'Search web & use browser'].map(function (n) {"
      "  var l = Array.from(d.querySelectorAll('label')).filter(function (x) { return x.innerText.trim() === n; })[0];"
      "  var i = l && l.querySelector('input'); return n + '=' + (i ? String(i.checked) + '/' + String(i.disabled) : 'none'); }).join(',');"
      "var note = d.querySelector('#ostrel-local-no-tools');"
      "return 'dialog|' + dot.getAttribute('aria-label').replace(/^[^:]*: /, '') + '|' + radios + '|' + line + '|' + models + '|' + tools"
      "  + '|' + (note ? note.innerText.trim() : '');");
}

// Closes the open dialog with Done, or the settings with Escape.
constexpr char kDone[] =
    "var d = document.querySelector('.ostrel-agent-settings'); if (!d) return 'closed';"
    "button(d, 'Done').click(); return 'waiting';";
constexpr char kCloseSettings[] =
    "if (!document.querySelector('.os-settings-dialog')) return 'closed';"
    "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return 'waiting';";

TEST(GtkShell, TheAgentDialogReadsTheLocalServerPickedInSettings) {
  fs::path data = test_folder("local-dialog");
  fs::path home = data / "home";
  fs::path programs = data / "programs";
  fs::path png = data / "local-dialog.png";
  FakeRuntimes::program(programs, "claude", "exit 1");
  FakeRuntimes::program(programs, "codex", "exit 1");
  FakeRuntimes::program(programs, "cursor-agent", "exit 1");
  put_first_on_path(programs);

  FakeModelServer server;
  server.offer_models({"llama3.1:8b", "qwen3:8b"});
  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;
  const std::string endpoint = server.address() + "/v1";
  const std::string shown = server.address().substr(std::string("http://").size());

  GtkShell shell({});
  SignInPages signin;
  std::string reloaded, before, done, opened, section, typed, in_use, closed, after, last_seen;
  bool captured = false;
  auto note = [&last_seen](const std::string& s) {
    last_seen = s;
    return s.starts_with("dialog|") || s == "pressed" || s == "closed" || s.starts_with("in use|");
  };
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(
      steps.end(),
      {
          [&] {
            shell.evaluate("main",
                           "localStorage.setItem('ostrel.runtime.local-owner', 'local');"
                           "localStorage.setItem('ostrel.computer.local-owner', 'true');"
                           "localStorage.removeItem('ostrel.local-endpoint');"
                           "window.__chosen = true; location.reload(); 'chosen'",
                           [](auto) {});
            return true;
          },
          pages.read_until("main", kReloadedToComposer, [](const std::string& s) { return s == "true"; }, reloaded),
          pages.read_until("main", dialog_state("No local model server answered at 127.0.0.1:11434."), note, before),
          pages.read_until("main", page(kDone), note, done),
          pages.read_until("main", page("return press('Ostrel navigation', 'Settings');"), note, opened),
          pages.read_until("main", page(settings_entry_body("Agent runtimes")), note, section),
          pages.read_until("main", page(kPutHelper +
                                        "var f = document.getElementById('os-custom-server-address'); if (!f) return 'waiting';"
                                        "if (f.value !== " + js_text(endpoint) + ") { put(f, " + js_text(endpoint) + "); return 'waiting'; }"
                                        "return press('Local models', 'Use address');"),
                           note, typed),
          pages.read_until("main", page("var s = scope('Local models'); if (!s) return 'waiting';"
                                        "var t = s.innerText; return t.indexOf('In use: ' + " + js_text(shown) + " + ' \u00b7 ') >= 0 ?"
                                        "  'in use|' + t.slice(t.indexOf('In use: ')).split('\\n')[0] : 'waiting|' + t.slice(0, 300);"),
                           note, in_use),
          pages.read_until("main", page(kCloseSettings), note, closed),
          pages.read_until("main", dialog_state("Runs on your Custom server at " + shown + "."), note, after),
          capture_and_exit(shell, png, captured),
      });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, signed_in_parts(service, data)), 0) << signin.last_seen.substr(0, 400) << "\n"
                                                                  << last_seen.substr(0, 1500);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  const std::string off = "Let Ostrel help on this computer=false/true,Use additional Ostrel records & actions=false/true,"
                          "Search web & use browser=false/true|Local models have no tools: Ask, Plan and Build work, and Agent "
                          "and Inbox run as Ask.";
  // No server at the default address: the dialog says so, and not Ready.
  EXPECT_TRUE(before.starts_with("dialog|Start your local model server|")) << before;
  EXPECT_NE(before.find("Local model \u00b7 not running*"), std::string::npos) << before;
  EXPECT_TRUE(before.ends_with(off)) << before;
  EXPECT_TRUE(in_use.starts_with("in use|In use: " + shown + " \u00b7 ")) << in_use;
  // The custom address picked in Settings: asked again, and named once as a server.
  EXPECT_TRUE(after.starts_with("dialog|Ready|")) << after;
  EXPECT_NE(after.find("Local model \u00b7 on this computer*"), std::string::npos) << after;
  EXPECT_NE(after.find("|Runs on your Custom server at " + shown +
                       ". Selected context stays on this computer. No tools: Agent and Inbox run as Ask."
                       "|Default \u00b7 llama3.1:8b,llama3.1:8b,qwen3:8b|"),
            std::string::npos)
      << after;
  EXPECT_TRUE(after.ends_with(off)) << after;
  bool asked = false;
  for (const auto& request : server.requests()) asked = asked || request.path == "/v1/models";
  EXPECT_TRUE(asked) << "the custom server was never asked for its models";
  expect_picture_and_clean_up(service, data, png, captured);
}

}  // namespace
}  // namespace ostrel::gtk_shell
