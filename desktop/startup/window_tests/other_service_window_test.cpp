// A sign-in kept from one account service, and the program started against
// another, on a private X server: two stand-in services, each refusing a
// token it did not issue and keeping every request. The first screen says
// why nothing can be shown (no connection retry, which could never help) and
// offers the way out; signing out there revokes the tokens at the service
// that issued them, sends nothing to the other, and says so on the sign-in
// page that follows.
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/account/session.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "testing/fake_account_service.h"
#include "testing/memory_secrets.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::FakeAccountService;

constexpr char kAccess[] = "issuer-access-token";
constexpr char kRefresh[] = "issuer-refresh-token";
constexpr char kAccountService[] = "app.ostrel.desktop.ostrel-account";

// Knows only the tokens it issued; revocations as RFC 7009 has them.
void serve_as_issuer_of(FakeAccountService& service, const std::string& access) {
  service.otherwise([access](const FakeAccountService::Request& r) {
    if (r.header("authorization") != "Bearer " + access) return FakeAccountService::json(401, {{"error", "invalid_token"}});
    return FakeAccountService::json(404, {{"error", "not_found"}});
  });
  service.on("POST", "/api/oauth/revoke", [](const FakeAccountService::Request& r) {
    auto form = r.form();
    if (form["token"].empty() || form["client_id"].empty()) return FakeAccountService::json(400, {{"error", "invalid_request"}});
    return FakeAccountService::Response{200, "", {}, {}};
  });
}

std::vector<std::string> tokens_in(const std::vector<FakeAccountService::Request>& requests) {
  std::vector<std::string> seen;
  for (const auto& r : requests) {
    std::string all = r.body + " " + r.query;
    for (const auto& [name, value] : r.headers) all += " " + value;
    for (const char* token : {kAccess, kRefresh}) {
      if (all.find(token) != std::string::npos) seen.push_back(r.method + " " + r.path + " " + token);
    }
  }
  return seen;
}

TEST(GtkShell, ASignInOfAnotherServiceSaysSoOnTheFirstScreenAndSignsOutThere) {
  fs::path data = test_folder("other-service");
  FakeAccountService issuer;
  FakeAccountService other;
  serve_as_issuer_of(issuer, kAccess);
  serve_as_issuer_of(other, "its-own-access");

  auto secrets = std::make_shared<testing::MemorySecrets>();
  auto session = ostrel_account::testing::session_for(
      "owner-1", issuer.issuer() + "/api/v1", {"openid", "email", "context.read", "desktop.session", "offline_access"},
      ostrel_account::now() + 3600, kAccess, kRefresh);
  secrets->put(kAccountService, "ostrel-user", std::string(ostrel_account::write_session(session).text()));

  GtkShell shell({});
  app::EntryParts parts = window_parts(data);
  parts.options.secrets = secrets;
  parts.options.account_service = other.issuer();
  parts.options.home = data / "home";
  if (const char* bin = std::getenv("OSTREL_BIN_DIR")) parts.options.resource_dir = fs::path(bin);
  const std::string other_host = other.issuer().substr(std::string("http://").size());

  Pages pages(shell);
  std::string last_seen, first_screen, pressed_out, after;
  const std::string text = "document.body.innerText";
  // The sign-in panel at both window sizes: its parts inside it, none over
  // another, and a picture of each.
  std::vector<std::string> layouts;
  std::vector<fs::path> pictures;
  bool captured = false;
  const std::string panel_layout = page_script(
      kLayoutHelpers,
      "var p = document.querySelector('.os-sign-in-panel'); if (!p) return 'waiting';"
      "return JSON.stringify(parts_in(box(p), p, 'button, p, h1'));");
  std::list<std::string> answers;  // the steps' answers, each at a place of its own
  auto at_size = [&](int width, int height, const std::string& when) {
    std::string* width_text = &answers.emplace_back();
    std::string* layout = &answers.emplace_back();
    fs::path png = data / (when + "-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    pictures.push_back(png);
    return std::vector<Script::Step>{
        [&shell, width, height] {
          shell.set_window_size("main", width, height);
          return true;
        },
        pages.read_until("main", "String(innerWidth)", [width](const std::string& s) { return s == std::to_string(width); },
                         *width_text),
        pages.read_until("main", panel_layout, measured, *layout),
        [&layouts, layout, when, width] {
          layouts.push_back(when + " " + std::to_string(width) + ": " + *layout);
          return true;
        },
        // Two animation frames of the page, then a moment for the window to
        // receive what they painted.
        pages.read_until("main",
                         "(function () { if (window.__painted === undefined) { window.__painted = false;"
                         " requestAnimationFrame(function () { requestAnimationFrame(function () {"
                         " window.__painted = true; }); }); }"
                         " var done = window.__painted; if (done) delete window.__painted; return String(done); })()",
                         [](const std::string& s) { return s == "true"; }, answers.emplace_back()),
        frames_step(),
        capture_when_drawn(shell, png, captured),
    };
  };
  std::vector<Script::Step> steps = {
      [&] { return shell.window_visible("main"); },
      // Done at the true text, or at the old one, which the checks then refuse.
      pages.read_until("main", text,
                       noting(last_seen,
                              [](const std::string& s) {
                                return s.find("made with another account service") != std::string::npos ||
                                       s.find("could not prepare your app session") != std::string::npos;
                              }),
                       first_screen),
  };
  for (auto& step : at_size(1440, 900, "first-screen")) steps.push_back(std::move(step));
  for (auto& step : at_size(1200, 800, "first-screen")) steps.push_back(std::move(step));
  steps.insert(steps.end(), {
      pages.read_until("main", page_script(kPressHelpers, "return press('Log in to Ostrel', 'Sign out of Ostrel');"),
                       noting(last_seen, [](const std::string& s) { return pressed(s) || s.starts_with("waiting: no button"); }),
                       pressed_out),
      pages.read_until("main", text,
                       noting(last_seen,
                              [](const std::string& s) {
                                return s.find("Signed out") != std::string::npos || s.find("Could not clear") != std::string::npos;
                              }),
                       after),
  });
  for (auto& step : at_size(1440, 900, "signed-out")) steps.push_back(std::move(step));
  for (auto& step : at_size(1200, 800, "signed-out")) steps.push_back(std::move(step));
  steps.push_back([&] {
    shell.request_exit(0);
    return true;
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << last_seen.substr(0, 600);
  EXPECT_NE(first_screen.find("Your saved Ostrel sign-in was made with another account service, so nothing was sent to " +
                              other_host + ". Sign out of Ostrel, then log in here."),
            std::string::npos)
      << first_screen.substr(0, 800);
  EXPECT_EQ(first_screen.find("Retry connection"), std::string::npos) << first_screen.substr(0, 800);
  EXPECT_EQ(pressed_out, "pressed") << last_seen.substr(0, 600);
  EXPECT_NE(after.find("Signed out. Life context has been cleared from this view."), std::string::npos)
      << after.substr(0, 800);
  EXPECT_NE(after.find("Log in to Ostrel"), std::string::npos) << after.substr(0, 800);

  // Revoked where it was issued, refresh token first; nothing at the other.
  std::vector<std::string> revoked;
  for (const auto& r : issuer.requests_to("POST", "/api/oauth/revoke")) revoked.push_back(r.form()["token"]);
  EXPECT_EQ(revoked, (std::vector<std::string>{kRefresh, kAccess}));
  EXPECT_EQ(tokens_in(other.requests()), std::vector<std::string>{});
  EXPECT_FALSE(secrets->get(kAccountService, "ostrel-user"));
  ASSERT_EQ(layouts.size(), 4u);
  for (const auto& layout : layouts) EXPECT_NE(layout.find("\"outside\":0,\"overlaps\":0"), std::string::npos) << layout;
  for (const auto& png : pictures) {
    EXPECT_GT(colours_in(png), kMinColours) << png;
    // OSTREL_KEEP_CAPTURE_DIR names a folder to keep the pictures in.
    if (const char* keep = std::getenv("OSTREL_KEEP_CAPTURE_DIR")) {
      fs::copy_file(png, fs::path(keep) / png.filename(), fs::copy_options::overwrite_existing);
    }
  }
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
