// Settings → Agent runtimes in the real shell on a private X server, signed
// in through the local account service: Cursor is installed and signed in,
// but the owner's ".claude" is a link whose target the sandbox cannot cover
// without hiding the programs, so its sandbox cannot start. The Cursor row
// says "Check failed · retry" with bubblewrap's reason beside it, inside
// the row, where a signed-in badge would otherwise have promised turns that
// all fail; another runtime's row says nothing of the kind.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "desktop/startup/entry.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "runtime-connections/cursor.h"
#include "testing/fake_runtimes.h"
#include "testing/sandbox_skip.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using testing::FakeRuntimes;

const std::string kHelpers = kPressHelpers + kLayoutHelpers;

std::string page(const std::string& body) { return page_script(kHelpers, body); }

// A runtime's row once the check has answered: its badge, then its alert.
std::string row(const std::string& label) {
  return page("var r = scope(" + js_text(label) + "); if (!r) return 'waiting: no row';"
              "var badge = r.querySelector('.os-runtime-badge'); if (!badge) return 'waiting: no badge';"
              "var alert = r.querySelector('[role=alert]');"
              "return 'row|' + badge.innerText.trim() + '|' + (alert ? alert.innerText.trim() : '');");
}

TEST(GtkShell, AgentRuntimesSayWhenCursorsSandboxCannotStart) {
  fs::path data = test_folder("agent-runtimes");
  fs::path home = data / "home";
  fs::path programs = data / "programs";
  fs::path png = data / "agent-runtimes.png";
  FakeRuntimes::program(programs, "cursor-agent", R"(echo '{"isAuthenticated": true}')");
  FakeRuntimes::program(programs, "codex", "exit 0");
  put_first_on_path(programs);
  OSTREL_SKIP_WITHOUT_SANDBOX(runtimes::cursor::sandbox_problem(home), runtimes::cursor::kSandboxProgram);
  fs::create_directory_symlink("/usr", home / ".claude");

  LocalService service = start_service(data / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;

  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  SignInPages signin;
  std::string opened, cursor, codex, layout, last_seen;
  bool captured = false;
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(steps.end(),
               {
                   open_settings_step(shell, signin, "{section: 'account'}"),
                   // The section entry pressed as the owner would.
                   pages.read_until("main", page(settings_entry_body("Agent runtimes")), pressed, opened),
                   pages.read_until("main", row("Cursor"), noting_start(last_seen, {"row|"}), cursor),
                   pages.read_until("main", row("Codex"), noting_start(last_seen, {"row|"}), codex),
                   pages.read_until("main",
                                    page("scope('Cursor').scrollIntoView({block: 'center'});"
                                         "return JSON.stringify(parts_in(box(scope('Cursor')), scope('Cursor'),"
                                         " '.os-card-title, .os-runtime-problem, .os-runtime-badge'));"),
                                    measured, layout),
                   // The picture is taken once the web view has handed the
                   // window a frame of the open section (it can lag seconds
                   // behind the page under Xvfb); nothing is checked on it.
                   frames_step(std::chrono::seconds(8)),
                   capture_and_exit(shell, png, captured),
               });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen.substr(0, 1500);
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_EQ(cursor, "row|Check failed \u00b7 retry|" + std::string(runtimes::cursor::kSandboxFailedText) +
                        "execvp /bin/true: No such file or directory");
  EXPECT_TRUE(codex.starts_with("row|")) << codex;
  EXPECT_TRUE(codex.ends_with("|")) << codex;
  json::Json m = json::parse_strict(layout).value_or(json::Json::object());
  EXPECT_EQ(m.value("parts", 0), 3) << layout;
  EXPECT_EQ(m.value("outside", -1), 0) << layout;
  EXPECT_EQ(m.value("overlaps", -1), 0) << layout;

  expect_picture_and_clean_up(service, data, png, captured);
}

}  // namespace
}  // namespace ostrel::gtk_shell
