// The automation and assistant settings in the real shell on a private X
// server, signed in through the local account service with the real worker:
// in Reply suggestions the Experimental block says that "Let Ostrel reply as
// me" cannot work on Linux where its switch would stand, and offers no
// switch; the owner enables the
// Public face, which the worker saves with a new revision; AI usage shows what the
// back end read on this computer with its "Check now"; Computer use turns
// Quick ask on and offers its shortcuts. Each view keeps its parts inside
// the settings column without overlaps, and a capture holds a picture.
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

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;

// Page helpers: a scope by its accessible name, a click on a switch or a
// button by name, a React-aware value change, and boxes.
const std::string kHelpers =
    "var scope = function (label) { return document.querySelector('[aria-label=\"' + label + '\"]'); };"
    "var named = function (root, name) { return Array.from(root.querySelectorAll('button')).filter(function (b) {"
    "  return b.innerText.trim() === name || b.getAttribute('aria-label') === name; })[0]; };"
    "var press = function (label, name) {"
    "  var root = scope(label); if (!root) return 'waiting: no ' + label;"
    "  var b = named(root, name); if (!b) return 'waiting: no ' + name + ' in ' + root.innerText.slice(0, 300);"
    "  if (b.disabled) return 'waiting: ' + name + ' disabled';"
    "  b.click(); return 'pressed'; };"
    "var put = function (element, value) {"
    "  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(element, value);"
    "  element.dispatchEvent(new Event('input', {bubbles: true})); };" +
    kLayoutHelpers +
    // The parts inside the settings column, and how many pairs of them overlap.
    "var layout = function (root, selector) {"
    "  return JSON.stringify(parts_in(box(document.querySelector('.os-settings-content')), root, selector)); };";

std::string page(const std::string& body) { return page_script(kHelpers, body); }

// A section entry of the settings dialog pressed as the owner would.
std::string open_section(const std::string& label) {
  return page_script(kPressHelpers, settings_entry_body(label));
}

TEST(GtkShell, AutomationAndAssistantSettingsWorkInTheRealWindow) {
  char pattern[] = "/tmp/ostrel-automation-settings-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  fs::path png = data / "settings.png";
  fs::create_directories(data / "home");
  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);

  SignInPages signin;
  std::string block, experimental, face_pressed, face_on, face_layout, usage, usage_layout, computer, quick, shortcuts,
      computer_layout, last_seen;
  bool captured = false;
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(
      steps.end(),
      {
          open_settings_step(shell, signin, "{section: 'reply-suggestions'}"),
          pages.read_until("main", page("var e = scope('Experimental'); if (!e) return 'waiting';"
                                        "var s = e.querySelector('[role=switch][aria-label=\"Let Ostrel reply as me (iMessage only)\"]');"
                                        "return 'shown|' + (s ? 'switch|' : 'no switch|') + e.innerText;"),
                           noting_start(last_seen, {"shown|"}),
                           block),
          pages.read_until("main", page("return layout(scope('Experimental'), ':scope > *');"), measured, experimental),
          pages.read_until("main", page("return press('Public face settings', 'Enable Public face');"), pressed, face_pressed),
          pages.read_until("main", page("var e = scope('Public face settings'); if (!e) return 'waiting';"
                                        "var s = e.querySelector('[role=switch]');"
                                        "return s && s.getAttribute('aria-checked') === 'true' && !s.disabled ? 'on|' + e.innerText : 'waiting';"),
                           noting_start(last_seen, {"on|"}),
                           face_on),
          pages.read_until("main", page("return layout(scope('Public face settings'), ':scope > *');"), measured, face_layout),
          pages.read_until("main", open_section("AI usage"), pressed, usage),
          pages.read_until("main", page("var u = document.querySelector('.os-ai-usage'); if (!u) return 'waiting';"
                                        "var b = named(u, 'Check now'); if (!b || b.disabled) return 'waiting: checking';"
                                        "if (!u.querySelector('[aria-label=Limits]') && !u.querySelector('[role=alert]')) return 'waiting: reading';"
                                        "return 'read|' + u.innerText;"),
                           noting_start(last_seen, {"read|"}),
                           usage),
          pages.read_until("main", page("return layout(document.querySelector('.os-ai-usage'), ':scope > *');"), measured,
                           usage_layout),
          pages.read_until("main", open_section("Computer use"), pressed, computer),
          pages.read_until("main", page("return press('Quick ask', 'Quick ask');"), pressed, quick),
          pages.read_until("main", page("var g = scope('Quick ask shortcut'); return g ? 'shown|' + g.innerText : 'waiting';"),
                           noting_start(last_seen, {"shown|"}),
                           shortcuts),
          pages.read_until("main", page("return layout(scope('Quick ask shortcut'), '[role=radio]');"), measured, computer_layout),
          capture_and_exit(shell, png, captured),
      });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen.substr(0, 1500);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_TRUE(block.starts_with("shown|no switch|")) << block;
  EXPECT_NE(block.find("Let Ostrel reply as me (iMessage only) is not available on Linux"), std::string::npos) << block;
  // Its heading, its sentence, the note where the switch would stand and the
  // shadow trials: where nothing can be auto-sent, the empty Auto-replies log
  // is not shown.
  expect_laid_out("Experimental", experimental, 4);
  EXPECT_NE(face_on.find("Save Public profile"), std::string::npos) << face_on;
  EXPECT_NE(face_on.find("None yet. Open a conversation’s reply card to allow this face."), std::string::npos) << face_on;
  expect_laid_out("Public face", face_layout, 8);
  EXPECT_NE(usage.find("AI usage"), std::string::npos) << usage;
  expect_laid_out("AI usage", usage_layout, 3);
  EXPECT_NE(shortcuts.find("Ctrl+Alt+D"), std::string::npos) << shortcuts;
  expect_laid_out("Quick ask shortcut", computer_layout, 5);

  expect_picture_and_clean_up(service, data, png, captured);
}

}  // namespace
}  // namespace ostrel::gtk_shell
