// The first start of a fresh home in shared mode, on a private X server: the
// owner signs in through the password form against the local account
// service, and the shared screen then shows the account web app's Today,
// Contacts and Calendar in turn. Each page must really be drawn in the child
// web view, not only loaded in it: the child is drawn into a picture, which
// must hold the page (the service's pages open with a coloured band), not
// the view's plain background. The status names a load time only once the
// page shows.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/shell/gtk/gtk_child_views.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/shared_web_state.h"
#include "desktop/startup/window_tests/sign_in_support.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a page may take, once asked for, to be drawn in the child on a
// loaded machine.
constexpr auto kDrawnWithin = std::chrono::seconds(45);

// What the test saw of the child when it gave up.
struct Seen {
  bool exists = false, visible = false;
  std::size_t colours = 0;
  std::string status;
};

TEST(GtkShell, TheFirstStartInSharedModeDrawsEachSharedPage) {
  fs::path data = test_folder("shared-first-start");
  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  app::AppHandle handle;
  parts.assembled = [&handle](const app::AppHandle& app) { handle = app; };
  auto* views = static_cast<GtkChildViews*>(shell.child_web_views());

  const fs::path png = data / "child.png";
  const std::string status_js =
      "(document.querySelector('.os-shared-status') || {innerText: 'no status'}).innerText.trim()";
  SignInPages signin;
  std::optional<Clock::time_point> asked;
  std::vector<std::string> drawn;  // the pages drawn, in order
  Seen seen;
  std::string status;
  bool failed = false;

  // Done once the child shows `page` drawn; ends the run when it is not
  // drawn in time.
  auto drawn_step = [&](const std::string& page) -> Script::Step {
    return [&, page, last = std::optional<Clock::time_point>()]() mutable {
      if (!asked) asked = Clock::now();
      // A picture of the child once a second: drawing and counting it more
      // often would keep the window's own loop too busy to draw.
      if (last && Clock::now() - *last < std::chrono::seconds(1)) return false;
      last = Clock::now();
      seen.exists = views->exists(shared_web::kChildLabel);
      seen.visible = seen.exists && views->visible(shared_web::kChildLabel);
      seen.colours = seen.visible && views->capture_png(shared_web::kChildLabel, png.string()) ? colours_in(png, true) : 0;
      shell.evaluate("main", status_js, [&](std::expected<std::string, std::string> r) { seen.status = r.value_or("?"); });
      if (seen.visible && seen.colours > kMinColours) {
        drawn.push_back(page);
        asked.reset();
        return true;
      }
      if (Clock::now() - *asked > kDrawnWithin) {
        failed = true;
        shell.request_exit(1);
      }
      return false;
    };
  };
  Pages pages(shell);
  // The status once it names a load time (the page is drawn by then).
  auto status_step = [&]() -> Script::Step {
    return pages.read_until("main", status_js,
                            [](const std::string& s) { return s.find("page load") != std::string::npos; }, status);
  };

  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.push_back(signed_in_step(shell, signin));
  steps.push_back(drawn_step("today"));
  steps.push_back(status_step());
  for (const std::string page : {"contacts", "calendar"}) {
    steps.push_back(open_page_step(handle, page));
    steps.push_back(drawn_step(page));
  }
  steps.push_back([&] {
    shell.request_exit(0);
    return true;
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_FALSE(failed) << "not drawn after " << drawn.size() << " pages: child exists " << seen.exists << ", shown "
                       << seen.visible << ", " << seen.colours << " colours, status " << seen.status;
  EXPECT_EQ(drawn, (std::vector<std::string>{"today", "contacts", "calendar"}));
  EXPECT_NE(status.find("Shared Ostrel · "), std::string::npos) << status;
  EXPECT_NE(status.find("s page load"), std::string::npos) << status;
  service.child.kill();
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
