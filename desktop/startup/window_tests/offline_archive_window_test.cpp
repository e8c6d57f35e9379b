// A change to the owner's records made by hand, in the real shell on a
// private X server: signed in through the local account service program
// (whose sign-in carries the calendar and contact tools), the owner opens
// Account → "Offline archive & actions", composes "Create contact", previews
// it, reviews it into a saved request and confirms it. The service fails
// that first call (HTTP 503); the card keeps the saved request and its retry
// saves it. The service made exactly one contact, and the view opened again
// lists the saved change with its receipt. A capture of the window holds a
// picture, not an empty frame.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "desktop/startup/entry.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "desktop/shell/gtk/tests/step_script.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;

constexpr char kContactName[] = "Ada Lovelace";

// Page helpers: the button of a text inside a scope, clicked when enabled,
// and a React-aware way to set a field's value.
const std::string kHelpers = kPressHelpers + kFieldHelper + kPutHelper;

std::string page(const std::string& body) { return page_script(kHelpers, body); }


TEST(GtkShell, SavesAContactComposedByHandOnceThroughItsRetriedSavedRequest) {
  char pattern[] = "/tmp/ostrel-offline-archive-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  fs::path png = data / "archive.png";
  fs::create_directories(data / "home");
  LocalService service = start_service(data / "local-account-service", {"--tool-failures", "1"});
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);

  SignInPages signin;
  std::string opened, form, action, filled, preview, reviewed, confirm, failed, retried, saved, hidden, reopened, listed;
  std::string last_seen;
  bool captured = false;
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(
      steps.end(),
      {
          open_settings_step(shell, signin, "{section: 'account'}"),
          pages.read_until("main", page("return press(null, 'Offline archive & actions');"), pressed, opened),
          // The by-hand form shows only with the calendar and contact tools.
          pages.read_until("main", page("var a = field('Change by hand', 'Action');"
                                        "if (!a) return 'waiting|' + document.body.innerText.slice(0, 1500);"
                                        "put(a, 'create_person'); return 'chosen';"),
                           noting_is(last_seen, "chosen"),
                           action),
          pages.read_until("main", page("var n = field('Change by hand', 'Name'); if (!n) return 'waiting';"
                                        "put(n, " + js_text(kContactName) + "); return 'filled';"),
                           [](const std::string& s) { return s == "filled"; }, filled),
          pages.read_until("main", page("return press('Change by hand', 'Preview change');"), pressed, preview),
          pages.read_until("main", page("return press('Create contact', 'Review change');"), pressed, reviewed),
          pages.read_until("main", page("return press('Create contact', 'Confirm & save to Ostrel');"), pressed, confirm),
          // The service's first answer is HTTP 503: the saved request stays for a retry.
          pages.read_until("main", page("var c = scope('Create contact'); var a = c && c.querySelector('[role=alert]');"
                                        "return a ? 'alert|' + a.innerText : 'waiting';"),
                           [](const std::string& s) { return s.starts_with("alert|"); }, failed),
          pages.read_until("main", page("return press('Create contact', 'Retry this exact change');"), pressed, retried),
          pages.read_until("main", page("var c = scope('Create contact'); return c ? c.innerText : 'waiting';"),
                           [](const std::string& s) { return s.find("Saved to Ostrel.") != std::string::npos; }, saved),
          pages.read_until("main", page("return press(null, 'Hide sync & actions');"), pressed, hidden),
          pages.read_until("main", page("return press(null, 'Offline archive & actions');"), pressed, reopened),
          pages.read_until("main", page("var s = document.querySelector('.ostrel-saved-changes');"
                                        "return s ? s.textContent : 'waiting';"),
                           [](const std::string& s) { return s.find("receipt saved") != std::string::npos; }, listed),
          capture_and_exit(shell, png, captured),
      });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen;
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_NE(failed.find("Your saved request is preserved."), std::string::npos) << failed;
  EXPECT_NE(saved.find("Saved to Ostrel."), std::string::npos) << saved;
  EXPECT_NE(listed.find("create person · receipt saved"), std::string::npos) << listed;

  // What the service was asked: the failed call and the one that made the contact.
  std::vector<std::string> calls;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    auto read = service.child.read_line(4096, deadline);
    if (read.status != process::LineStatus::Line) break;
    if (read.line.starts_with("tool call: ")) calls.push_back(read.line.substr(0, read.line.find_last_not_of('\n') + 1));
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"tool call: create_person answered 503", "tool call: create_person answered 200"}));

  expect_picture_and_clean_up(service, data, png, captured);
}

}  // namespace
}  // namespace ostrel::gtk_shell
