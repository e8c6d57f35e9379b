// Runtime discovery against a search list of small shell scripts that stand
// in for the runtimes' programs. The program's managed install takes part
// in the command harness's tests, where the managed root is set.
#include <cstdlib>

#include <gtest/gtest.h>

#include "runtime-connections/cursor.h"
#include "runtime-connections/runtime_discovery.h"
#include "testing/fake_runtimes.h"
#include "testing/sandbox_skip.h"

namespace ostrel::runtimes {
namespace {

namespace fs = std::filesystem;
using testing::FakeRuntimes;

struct Machine : FakeRuntimes {
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  Machine() { ::setenv("HOME", home().c_str(), 1); }
  ~Machine() { ::setenv("HOME", old_home.c_str(), 1); }
  Folders folders() const { return {bin()}; }
  RuntimeStatus find(const std::string& id) const {
    for (auto& s : discover(folders())) {
      if (s.id == id) return s;
    }
    return {};
  }
};

TEST(Discovery, NothingInstalledGivesSevenEntriesInOrder) {
  Machine m;
  auto j = to_json(discover(m.folders()));
  ASSERT_EQ(j.size(), 7u);
  std::vector<std::string> ids;
  for (const auto& s : j) {
    ids.push_back(s["id"]);
    EXPECT_EQ(s.size(), 12u);
    EXPECT_EQ(s["problem"], nullptr);
    EXPECT_EQ(s["installed"], false);
    EXPECT_EQ(s["auth"], "not_installed");
    EXPECT_EQ(s["setupAvailable"], false);
    bool adapter = s["id"] == "claude" || s["id"] == "codex";
    EXPECT_EQ(s["connectionInstalled"], adapter ? json::Json(false) : json::Json(nullptr)) << s["id"];
    EXPECT_EQ(s["connectionSource"], json::Json(nullptr));
    EXPECT_EQ(s["installAvailable"], adapter);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"buzz-agent", "goose", "claude", "codex", "cursor", "hermes", "openclaw"}));
  EXPECT_EQ(j[0]["setupCommand"], "buzz-agent");
  EXPECT_EQ(j[2]["setupCommand"], "claude auth login");
  EXPECT_EQ(j[2]["label"], "Claude Code");
  EXPECT_EQ(j[2]["connection"], "Anthropic sign-in");
  EXPECT_EQ(j[4]["setupCommand"], "cursor-agent login");
}

TEST(Discovery, InstalledRuntimesReportTheirSignInState) {
  Machine m;
  fs::path ran = m.root() / "goose-ran";
  m.program(m.bin(), "goose", "touch '" + ran.string() + "'");
  m.program(m.bin(), "buzz-agent", "exit 0");
  m.program(m.bin(), "claude", R"(test "$1 $2" = "auth status" && exit 1; exit 5)");
  m.program(m.bin(), "hermes", "exit 0");
  auto goose = m.find("goose");
  EXPECT_TRUE(goose.installed);
  EXPECT_EQ(goose.auth, AuthStatus::Unverified);
  EXPECT_FALSE(fs::exists(ran));  // no status command: nothing is run
  EXPECT_TRUE(goose.setup_available);
  EXPECT_EQ(goose.setup_command, "goose configure");
  auto buzz = m.find("buzz-agent");
  EXPECT_TRUE(buzz.installed);
  EXPECT_FALSE(buzz.setup_available);
  auto claude = m.find("claude");
  EXPECT_EQ(claude.auth, AuthStatus::SignInNeeded);
  EXPECT_EQ(claude.setup_command, "claude auth login");
  EXPECT_EQ(m.find("hermes").setup_command, "hermes setup --portal");
}

TEST(Discovery, AdaptersAreFoundOnThePathOrInTheBuzzFolder) {
  Machine m;
  auto codex = m.program(m.bin(), "codex-acp", R"(test "$1 $2 $3" = "cli login status" && exit 0; exit 7)");
  m.program(m.buzz(), "claude-agent-acp", "exit 1");
  auto c = m.find("codex");
  EXPECT_TRUE(c.installed);
  EXPECT_EQ(c.auth, AuthStatus::SignedIn);
  EXPECT_EQ(c.connection_source, ConnectionSource::Path);
  EXPECT_EQ(c.connection_installed, true);
  EXPECT_TRUE(c.install_available);
  EXPECT_EQ(c.setup_command, quote(codex.string()) + " cli login");
  auto claude = m.find("claude");
  EXPECT_EQ(claude.connection_source, ConnectionSource::Buzz);
  EXPECT_EQ(claude.auth, AuthStatus::SignInNeeded);
  EXPECT_TRUE(claude.install_available);
  // The runtime's own program wins over the adapter for sign-in and setup.
  m.program(m.bin(), "codex", "exit 1");
  auto own = m.find("codex");
  EXPECT_EQ(own.auth, AuthStatus::SignInNeeded);
  EXPECT_EQ(own.setup_command, "codex login");
  EXPECT_EQ(own.connection_source, ConnectionSource::Path);
}

TEST(Discovery, AnAdapterPathThatIsNotUnicodeIsShownWithReplacements) {
  Machine m;
  fs::path odd = m.root() / "bin\xFF";
  FakeRuntimes::program(odd, "codex-acp", "exit 0");
  auto statuses = discover({odd});
  EXPECT_EQ(statuses[3].setup_command, "'" + (m.root() / "bin\xEF\xBF\xBD").string() + "/codex-acp' cli login");
  EXPECT_NO_THROW(json::dump(to_json(statuses)));
}

TEST(Discovery, CursorAnswersFromAPrivateConfiguration) {
  Machine m;
  OSTREL_SKIP_WITHOUT_SANDBOX(cursor::sandbox_problem(m.home()), cursor::kSandboxProgram);
  const std::pair<const char*, AuthStatus> cases[] = {
      {R"(test -f "$CURSOR_CONFIG_DIR/cli-config.json" && test "$*" = "status --format json" && echo '{"isAuthenticated": true}')",
       AuthStatus::SignedIn},
      {R"(echo '{"isAuthenticated": false}'; exit 3)", AuthStatus::SignInNeeded},
      {R"(echo '{"isAuthenticated": "yes"}')", AuthStatus::CheckFailed},
      {"echo not json", AuthStatus::CheckFailed},
  };
  for (const auto& [script, status] : cases) {
    m.program(m.bin(), "cursor-agent", script);
    EXPECT_EQ(m.find("cursor").auth, status) << script;
    EXPECT_EQ(m.find("cursor").problem, std::nullopt);
  }
}

// Signed in, but every turn would fail: the list says so, with bubblewrap's reason.
TEST(Discovery, CursorWhoseSandboxCannotStartIsNotReady) {
  Machine m;
  m.program(m.bin(), "cursor-agent", R"(echo '{"isAuthenticated": true}')");
  OSTREL_SKIP_WITHOUT_SANDBOX(cursor::sandbox_problem(m.home()), cursor::kSandboxProgram);
  fs::create_directory_symlink("/usr", m.home() / ".claude");
  auto cursor = m.find("cursor");
  EXPECT_EQ(cursor.auth, AuthStatus::CheckFailed);
  std::string problem = std::string(cursor::kSandboxFailedText) + "execvp /bin/true: No such file or directory";
  EXPECT_EQ(cursor.problem, problem);
  EXPECT_EQ(to_json(cursor)["problem"], problem);
}

}  // namespace
}  // namespace ostrel::runtimes
