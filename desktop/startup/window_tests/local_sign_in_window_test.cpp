// A newcomer's first start, on a private X server: the local account service
// program runs beside the real shell with the real interface; the owner opens
// the password form of the sign-in page, types the test account's e-mail and
// the password the service printed, and signs in. The home view follows: the
// cover leaves once the account web app (the service's stand-in pages) has
// said the owner is signed in there too, its view is shown in the window, and
// a capture of the window holds a picture, not an empty frame. The sign-in
// page and the shared screen's "Open in browser" name the local service, as
// the interface learnt it from the back end.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "desktop/startup/entry.h"
#include "core/process.h"
#include "core/web_address.h"
#include "desktop/shell/deep_links.h"
#include "desktop/shell/gtk/gtk_child_views.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/shell/shared_web_state.h"
#include "testing/memory_secrets.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(GtkShell, SignsInThroughTheLocalAccountServiceAndShowsTheHomeView) {
  char pattern[] = "/tmp/ostrel-local-sign-in-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  fs::path png = data / "home.png";
  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;
  ASSERT_FALSE(service.email.empty());
  ASSERT_GE(service.password.size(), 16u);

  GtkShell shell({});
  app::EntryParts parts;
  parts.options.secrets = std::make_shared<testing::MemorySecrets>();
  parts.options.account_service = service.address;
  parts.options.data_dir = data;
  parts.register_commands = app::register_all_commands;
  parts.single_instance = false;
  auto* views = static_cast<GtkChildViews*>(shell.child_web_views());

  SignInPages signin;
  Clock::time_point shown;
  bool captured = false;
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(steps.end(), {
      signed_in_step(shell, signin),
      [&] {
        if (!views->exists(shared_web::kChildLabel) || !views->visible(shared_web::kChildLabel)) return false;
        shown = Clock::now();
        return true;
      },
      // The web app's page paints once it is shown.
      [&] { return Clock::now() - shown > std::chrono::seconds(2); },
      capture_and_exit(shell, png, captured),
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400);
  EXPECT_NE(signin.sign_in.find("Log in to Ostrel"), std::string::npos);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  expect_picture_and_clean_up(service, data, png, captured);
}

// The HTTP status the service answers `url` with ("000" when it does not).
std::string status_of(const std::string& url) {
  auto child = process::Child::spawn({.argv = {"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                               "--max-time", "10", url},
                                      .environment = {}});
  if (!child) return "000";
  child->close_stdin();
  auto line = child->read_line(64, process::Clock::now() + std::chrono::seconds(15));
  (void)child->wait(process::Clock::now() + std::chrono::seconds(15));
  return line.status == process::LineStatus::Line || !line.line.empty() ? line.line : "000";
}

// The sign-in page and the shared screen name the account service the
// program was started with, here the local one: the text under "Log in",
// and "Open in browser" on the home page and on a page a link opened, each
// a page the service serves. A contact's link shows the contact's page; one
// of a contact the account does not hold is never shown as a loaded page,
// and its section opens instead. A link with the service's own address, as
// "Open in browser" names it, opens its page; a link that is refused says so
// in the window.
TEST(GtkShell, TheSignInTextAndOpenInBrowserNameTheLocalAccountService) {
  fs::path data = test_folder("local-service-address");
  const fs::path seed = data / "seed.json";
  std::ofstream(seed) << R"({"contacts": [{"name": "Ada Lovelace", "email": "ada@example.com"}]})";
  LocalService service = start_service(data / "local-account-service", {"--seed", seed.string()});
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;
  const std::string host = service.address.substr(std::string_view("http://").size());
  auto opener = std::make_shared<RecordingOpener>();
  GtkShell shell({.link_opener = opener});
  app::EntryParts parts = window_parts(data);
  parts.options.account_service = service.address;
  parts.options.link_opener = opener;
  std::optional<app::AppHandle> handle;
  parts.assembled = [&handle](const app::AppHandle& h) { handle = h; };
  auto* views = static_cast<GtkChildViews*>(shell.child_web_views());

  Pages pages(shell);
  SignInPages signin;
  std::string sign_in_text, pressed_home, current, pressed_contacts, calendar, refused;
  std::string missing_text, missing_status, pressed_section, section_status;
  bool missing_shown = true;
  const std::string status_js = "(document.querySelector('.os-shared-status') || {innerText: ''}).innerText.trim()";
  auto shown = [&] { return views->exists(shared_web::kChildLabel) && views->visible(shared_web::kChildLabel); };
  auto page_load = [&](const std::string& s) {
    signin.last_seen = s;
    return s.find("page load") != std::string::npos;
  };
  // "ostrel://open?url=http%3A%2F%2Flocalhost%3A<port>%2Fcalendar"
  const std::string own_calendar = "ostrel://open?" + web_address::form_encode({{"url", service.address + "/calendar"}});
  const std::string press_open = page_script(kPressHelpers, "return press('', 'Open in browser');");
  std::vector<Script::Step> steps = {
      [&] { return shell.window_visible("main"); },
      pages.read_until("main", "document.body.innerText",
                       [&](const std::string& s) { return s.find("Opens " + host + " in your browser") != std::string::npos; },
                       sign_in_text),
  };
  for (auto& step : sign_in_steps(shell, pages, service, signin)) steps.push_back(std::move(step));
  steps.insert(steps.end(), {
      signed_in_step(shell, signin),
      [&] { return views->exists(shared_web::kChildLabel) && views->visible(shared_web::kChildLabel); },
      pages.read_until("main", press_open, pressed, pressed_home),
      [&] { return opener->opened().size() == 1; },
      // A contact the account does not hold, linked once the home page has
      // loaded: a page that was still loading could answer for the new one.
      [&] {
        deep_links::receive(*handle, {"ostrel://open?url=https%3A%2F%2Flocalhost%2Fcontacts%2Fgrace"});
        return true;
      },
      pages.read_until("main", "(document.querySelector('nav [aria-current=page]') || {innerText: ''}).innerText.trim()",
                       noting_is(signin.last_seen, "Contacts"), current),
      pages.read_until("main", "document.body.innerText",
                       [&](const std::string& text) {
                         signin.last_seen = text;
                         return text.find("has no page to show here") != std::string::npos;
                       },
                       missing_text),
      pages.read_until("main", status_js, [](const std::string&) { return true; }, missing_status),
      [&] {
        missing_shown = shown();
        return true;
      },
      // Its section instead, then the contact the account holds.
      pages.read_until("main", page_script(kPressHelpers, "return press('', 'Open Contacts');"), pressed, pressed_section),
      pages.read_until("main", status_js, page_load, section_status),
      // The section's page confirmed and shown before the next link: the
      // check of a page still being confirmed could answer for the next.
      [&] { return shown(); },
      [&] {
        deep_links::receive(*handle, {"ostrel://open?url=https%3A%2F%2Flocalhost%2Fcontacts%2Fada"});
        return true;
      },
      // Shown: the page the service serves for it.
      [&] { return shown(); },
      pages.read_until("main", press_open, pressed, pressed_contacts),
      [&] { return opener->opened().size() == 2; },
      [&] {
        deep_links::receive(*handle, {own_calendar});
        return true;
      },
      pages.read_until("main", "(document.querySelector('nav [aria-current=page]') || {innerText: ''}).innerText.trim()",
                       noting_is(signin.last_seen, "Calendar"), calendar),
      [&] {
        deep_links::receive(*handle, {"ostrel://open?url=https%3A%2F%2Fexample.org%2Fcalendar"});
        return true;
      },
      pages.read_until("main", "document.body.innerText",
                       [&](const std::string& text) {
                         signin.last_seen = text;
                         return text.find("Ostrel did not open that link") != std::string::npos;
                       },
                       refused),
      [&] {
        shell.request_exit(0);
        return true;
      },
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400);
  // The stand-in on this computer has one test account: the fine print says so, and promises no other.
  EXPECT_NE(sign_in_text.find("Opens " + host +
                              " in your browser, which signs you in to its one test account and brings you back here. "
                              "This account service runs on this computer for testing: it has no Apple, Google or "
                              "passkey accounts and makes no new ones."),
            std::string::npos)
      << sign_in_text.substr(0, 600);
  EXPECT_EQ(sign_in_text.find("Works with Apple"), std::string::npos)
      << sign_in_text.substr(0, 600);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_EQ(opener->opened(), (std::vector<std::string>{service.address + "/home?desktop=web",
                                                         service.address + "/contacts?desktop=web"}));
  for (const auto& url : opener->opened()) EXPECT_EQ(status_of(url), "200") << url;
  EXPECT_NE(missing_text.find("Your Ostrel account has no page to show here: the account service answered 404."),
            std::string::npos)
      << missing_text.substr(0, 600);
  EXPECT_EQ(missing_status.find("page load"), std::string::npos) << missing_status;
  EXPECT_FALSE(missing_shown) << "an error answer is never shown";
  EXPECT_EQ(calendar, "Calendar");
  EXPECT_NE(refused.find("Ostrel did not open that link: it is not a page of your Ostrel account at " + host + "."),
            std::string::npos)
      << refused.substr(0, 600);
  service.child.kill();
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
