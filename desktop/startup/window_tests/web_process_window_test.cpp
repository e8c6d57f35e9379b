// The window survives its web engine's processes, on a private X server
// without the wrapper's WEBKIT_DISABLE_COMPOSITING_MODE. Signed in through
// the local account service in shared mode, with the shared screen's page
// drawn in its child web view:
// - the process of the shared child is killed by its id: the child's page is
//   drawn again; killed again at once, the child shows the notice in its
//   place, until the shared screen sends it to its page again;
// - the process of the main window's own view likewise: the home view is
//   back, then the notice over the whole window, whose Reload brings the
//   home view back.
// The web views draw without hardware acceleration here, where the only
// OpenGL is Mesa's software one. And the program as its launcher starts it
// (scripts/run, the desktop entry) says it chose that road itself.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "core/process.h"
#include "desktop/shell/gtk/drawing_road.h"
#include "desktop/shell/gtk/gtk_child_views.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/web_processes.h"
#include "desktop/shell/shared_web_state.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "testing/bin_dir.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a page may take, once asked for, to be drawn in the child on a
// loaded machine.
constexpr auto kDrawnWithin = std::chrono::seconds(45);
// The variable the window tests' wrapper once set for every test.
constexpr char kCompositingVariable[] = "WEBKIT_DISABLE_COMPOSITING_MODE";
// What the program logs when it chooses to draw without acceleration.
constexpr char kSoftwareRoadWords[] = "the pages are drawn without hardware acceleration";

// Whether the machine has a GPU the web engine could draw with: a render
// node. Without one the only OpenGL is Mesa's software one.
bool has_render_node() {
  std::error_code none;
  for (const auto& entry : fs::directory_iterator("/dev/dri", none)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// The wrapper's variable is gone, so that the program's own choice is what
// the test sees.
const bool kWithoutTheVariable = [] {
  ::unsetenv(kCompositingVariable);
  return true;
}();

TEST(GtkShell, APageWhoseWebProcessEndedComesBack) {
  ASSERT_TRUE(kWithoutTheVariable && std::getenv(kCompositingVariable) == nullptr);
  fs::path data = test_folder("web-process");
  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  auto* views = static_cast<GtkChildViews*>(shell.child_web_views());
  const std::string child = shared_web::kChildLabel;
  const fs::path png = data / "child.png";

  SignInPages signin;
  Pages pages(shell);
  Pids main_processes, child_processes;  // the processes seen of each view
  std::vector<std::string> log;           // what the test did, for the failure message
  std::string home, failed, child_address, child_page, main_address, main_page;
  bool main_unaccelerated = false, child_unaccelerated = false;
  std::optional<Clock::time_point> asked;

  // Kills the processes of one view, which must have some.
  auto kill_step = [&](const char* what, std::function<Pids()> targets) -> Script::Step {
    return [&, what, targets] {
      const Pids pids = targets();
      log.push_back(std::string("killed ") + what + " " + named(pids));
      if (pids.empty()) {
        failed = std::string("no process of the ") + what + " to kill";
        shell.request_exit(1);
        return false;
      }
      for (pid_t pid : pids) ::kill(pid, SIGKILL);
      return true;
    };
  };
  // Done once the view has seen `ends` ends of its process.
  auto ended_step = [&](const std::string& label, int ends) -> Script::Step {
    return [&, label, ends] { return shell.page_ends_seen(label) >= ends; };
  };
  // Done once the child shows its page drawn (a capture of more colours
  // than a blank view has); ends the run when it is not drawn in time.
  auto child_drawn_step = [&](const char* when) -> Script::Step {
    return [&, when, last = std::optional<Clock::time_point>()]() mutable {
      if (!asked) asked = Clock::now();
      if (last && Clock::now() - *last < std::chrono::seconds(1)) return false;
      last = Clock::now();
      if (views->visible(child) && views->capture_png(child, png.string()) && colours_in(png, true) > kMinColours) {
        asked.reset();
        log.push_back(std::string("child drawn ") + when);
        return true;
      }
      if (Clock::now() - *asked > kDrawnWithin) {
        failed = std::string("the child was not drawn ") + when;
        shell.request_exit(1);
      }
      return false;
    };
  };
  // The child's page answers again (a page whose process ended answers no
  // script) at the address it showed, and is drawn.
  auto child_back_steps = [&](const char* when) -> std::vector<Script::Step> {
    return {pages.read_until(child, "document.readyState + '|' + location.href",
                             [&](const std::string& s) { return s == "complete|" + child_address; }, child_page),
            child_drawn_step(when)};
  };
  auto home_step = [&](const char* when) -> Script::Step {
    return pages.read_until("main",
                            "document.querySelector('.os-home') && !document.querySelector('.os-cover') &&"
                            " !document.querySelector('.os-sign-in') ? 'home' : 'waiting'",
                            [&, when](const std::string& s) {
                              if (s != "home") return false;
                              log.push_back(std::string("home ") + when);
                              return true;
                            },
                            home);
  };
  // The main view's page answers again at its address with the home view
  // in it (still under its cover while the shared screen's session is
  // checked again, which can take the probe's half a minute).
  auto main_back_step = [&](const char* when) -> Script::Step {
    return pages.read_until("main", "document.readyState + '|' + location.href + '|' + !!document.querySelector('.os-home')",
                            [&, when](const std::string& s) {
                              if (s != "complete|" + main_address + "|true") return false;
                              log.push_back(std::string("main back ") + when);
                              return true;
                            },
                            main_page);
  };
  // Where each notice stood, and where it should have: in the child's
  // place, or over the whole main window.
  using Box = std::optional<std::array<int, 4>>;
  Box child_notice, child_place, main_notice, main_place;
  // Done once the notice shows, and `then` (what takes it down) is done.
  auto notice_step = [&](const std::string& label, Box& seen, Box& place, std::function<bool()> then) -> Script::Step {
    return [&, label, then] {
      seen = shell.page_notice_box(label);
      if (!seen || (*seen)[2] <= 1) return false;
      if (label == "main") {
        GtkWidget* overlay = shell.content_overlay("main");
        place = std::array<int, 4>{0, 0, gtk_widget_get_allocated_width(overlay),
                                   gtk_widget_get_allocated_height(overlay)};
      } else {
        place = views->allocation(label);
      }
      log.push_back("notice over " + label);
      return then();
    };
  };

  std::vector<Script::Step> steps = {
      [&] {
        // The main view's page is up before the shared child exists.
        if (!shell.window_visible("main")) return false;
        main_processes = web_processes();
        return !main_processes.empty();
      },
  };
  for (auto& step : sign_in_steps(shell, pages, service, signin)) steps.push_back(std::move(step));
  steps.push_back(signed_in_step(shell, signin));
  steps.push_back(child_drawn_step("after the sign-in"));
  steps.push_back(pages.read_until(child, "location.href", [](const std::string& s) { return !s.empty(); },
                                   child_address));
  steps.push_back([&] {
    main_unaccelerated = shell.draws_without_acceleration("main");
    child_unaccelerated = shell.draws_without_acceleration(child);
    child_processes = without(web_processes(), main_processes);
    return true;
  });
  // The child: loaded again at once, then the notice.
  steps.push_back(kill_step("child", [&] { return child_processes; }));
  steps.push_back(ended_step(child, 1));
  for (auto& step : child_back_steps("after its first end")) steps.push_back(std::move(step));
  steps.push_back(kill_step("child again", [&] {
    child_processes = without(web_processes(), main_processes);
    return child_processes;
  }));
  steps.push_back(ended_step(child, 2));
  // The child's notice goes with a page the shared screen sends it to.
  steps.push_back(notice_step(child, child_notice, child_place, [&] {
    views->navigate(child, child_address, [](app::ChildWebViews::Status) {});
    return true;
  }));
  for (auto& step : child_back_steps("sent to its page again")) steps.push_back(std::move(step));
  steps.push_back([&] { return !shell.page_notice_shown(child); });
  // The main window's own view: the same.
  steps.push_back(pages.read_until("main", "location.href", [](const std::string& s) { return !s.empty(); },
                                   main_address));
  steps.push_back(kill_step("main view", [&] {
    const Pids now = web_processes();
    child_processes = without(now, main_processes);
    return main_processes;
  }));
  steps.push_back(ended_step("main", 1));
  steps.push_back(main_back_step("after its first end"));
  steps.push_back(kill_step("main view again", [&] {
    main_processes = without(web_processes(), child_processes);
    return main_processes;
  }));
  steps.push_back(ended_step("main", 2));
  steps.push_back(notice_step("main", main_notice, main_place, [&] { return shell.press_page_reload("main"); }));
  steps.push_back(main_back_step("after its Reload"));
  steps.push_back(home_step("after its Reload"));
  steps.push_back([&] {
    if (shell.page_notice_shown("main")) return false;
    shell.request_exit(0);
    return true;
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  std::string done;
  const int status = app::run(shell, std::move(parts));
  for (const auto& line : log) done += line + "; ";
  EXPECT_EQ(status, 0) << failed << " | " << done << signin.last_seen.substr(0, 300);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_EQ(failed, "") << done;
  auto text = [](const Box& box) {
    return box ? std::to_string((*box)[0]) + "," + std::to_string((*box)[1]) + " " + std::to_string((*box)[2]) + "x" +
                     std::to_string((*box)[3])
               : std::string("none");
  };
  EXPECT_TRUE(child_notice && child_notice == child_place)
      << "the child's notice stands at " << text(child_notice) << ", the child at " << text(child_place);
  EXPECT_TRUE(main_notice && main_notice == main_place)
      << "the main view's notice stands at " << text(main_notice) << ", the window is " << text(main_place);
  EXPECT_EQ(main_page, "complete|" + main_address + "|true") << done;
  EXPECT_EQ(home, "home") << done;
  EXPECT_EQ(child_page, "complete|" + child_address) << done;
  if (!has_render_node()) {
    EXPECT_TRUE(main_unaccelerated) << "the main view draws with acceleration on a software OpenGL";
    EXPECT_TRUE(child_unaccelerated) << "the shared child draws with acceleration on a software OpenGL";
  }
  service.child.kill();
  fs::remove_all(data);
}

// The program as scripts/run and the desktop entry start it, through its
// launcher, on this X server without the variable: it says it draws without
// acceleration, where the machine has no GPU to draw with.
TEST(GtkShell, TheProgramAsItsLauncherStartsItChoosesTheSoftwareRoad) {
  ASSERT_TRUE(kWithoutTheVariable);
  if (has_render_node()) GTEST_SKIP() << "this machine has a GPU: the web engine may draw with it";
  fs::path data = test_folder("web-process-road");
  std::vector<std::string> environment;
  for (auto& entry : process::current_environment()) {
    if (entry.starts_with(std::string(kCompositingVariable) + "=") || entry.starts_with("HOME=")) continue;
    environment.push_back(entry);
  }
  environment.push_back("HOME=" + (data / "home").string());
  auto program = process::Child::spawn({.argv = {(testing::bin_dir() / "ostrel-start").string()},
                                        .environment = environment,
                                        .stderr_limit = 1024 * 1024,
                                        .new_process_group = true});
  ASSERT_TRUE(program) << program.error();
  program->close_stdin();
  const auto until = Clock::now() + std::chrono::seconds(60);
  bool said = false;
  std::optional<int> ended;
  while (!said && !ended && Clock::now() < until) {
    auto status = program->wait_until(Clock::now() + std::chrono::milliseconds(250));
    if (status && *status) ended = **status;
    said = program->stderr_text().find(kSoftwareRoadWords) != std::string::npos;
  }
  ::kill(-program->pid(), SIGTERM);
  program->wait_until(Clock::now() + std::chrono::seconds(15));
  program->kill_group();
  EXPECT_TRUE(said) << (ended ? "the program ended with " + std::to_string(*ended) : std::string("no word in 60 s"))
                    << ": " << program->stderr_text().substr(0, 3000);
  fs::remove_all(data);
}

}  // namespace
}  // namespace ostrel::gtk_shell
