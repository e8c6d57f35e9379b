// Runtime discovery against a fake search path of small shell scripts that
// stand in for the runtimes' programs.
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "runtime-connections/runtime_discovery.h"

namespace ostrel::runtimes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct FakeMachine {
  fs::path root;
  FakeMachine() {
    char pattern[] = "/tmp/ostrel-runtimes-XXXXXX";
    root = ::mkdtemp(pattern);
    fs::create_directories(bin());
    fs::create_directories(home());
  }
  ~FakeMachine() { fs::remove_all(root); }
  fs::path bin() const { return root / "bin"; }
  fs::path home() const { return root / "home"; }
  fs::path buzz() const { return home() / "Library/Application Support/Buzz/node-tools/bin"; }

  fs::path program(const fs::path& folder, const std::string& name, const std::string& body) {
    fs::create_directories(folder);
    fs::path p = folder / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  Folders folders() const { return {bin()}; }
  Environment environment() const { return Environment{std::nullopt, home(), std::nullopt}; }
  std::vector<RuntimeStatus> discover() const { return runtimes::discover(folders(), environment()); }
  RuntimeStatus find(const std::string& id) const {
    for (auto& s : discover()) {
      if (s.id == id) return s;
    }
    return {};
  }
};

TEST(Discovery, NothingInstalledGivesSevenEntriesInOrder) {
  FakeMachine m;
  auto statuses = m.discover();
  auto j = to_json(statuses);
  ASSERT_EQ(j.size(), 7u);
  std::vector<std::string> ids;
  for (const auto& s : j) {
    ids.push_back(s["id"]);
    EXPECT_EQ(s["installed"], false);
    EXPECT_EQ(s["auth"], "not_installed");
    EXPECT_EQ(s["setupAvailable"], false);
    bool adapter = s["id"] == "claude" || s["id"] == "codex";
    EXPECT_EQ(s["connectionInstalled"], adapter ? json::Json(false) : json::Json(nullptr)) << s["id"];
    EXPECT_EQ(s["connectionSource"], json::Json(nullptr));
    EXPECT_EQ(s["installAvailable"], adapter);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"buzz-agent", "goose", "claude", "codex", "cursor", "hermes", "openclaw"}));
  EXPECT_EQ(j[2]["setupCommand"], "claude auth login");
  EXPECT_EQ(j[4]["setupCommand"], "cursor-agent login");
  EXPECT_EQ(j[0]["setupCommand"], "buzz-agent");
}

TEST(Discovery, InstalledRuntimesReportTheirSignInState) {
  FakeMachine m;
  m.program(m.bin(), "goose", "exit 9");
  m.program(m.bin(), "buzz-agent", "exit 0");
  m.program(m.bin(), "claude", R"(test "$1 $2" = "auth status" && exit 1; exit 5)");
  m.program(m.bin(), "hermes", "exit 0");
  auto goose = m.find("goose");
  EXPECT_TRUE(goose.installed);
  EXPECT_EQ(goose.auth, AuthStatus::Unverified);  // no status command: nothing is run
  EXPECT_TRUE(goose.setup_available);
  EXPECT_EQ(goose.setup_command, "goose configure");
  EXPECT_FALSE(m.find("buzz-agent").setup_available);
  auto claude = m.find("claude");
  EXPECT_EQ(claude.auth, AuthStatus::SignInNeeded);
  EXPECT_EQ(claude.setup_command, "claude auth login");
  EXPECT_EQ(m.find("hermes").setup_command, "hermes setup --portal");
}

TEST(Discovery, AdaptersAreFoundOnThePathOrInTheBuzzFolder) {
  FakeMachine m;
  auto codex = m.program(m.bin(), "codex-acp", R"(test "$1 $2 $3" = "cli login status" && exit 0; exit 7)");
  m.program(m.buzz(), "claude-agent-acp", "exit 1");
  auto statuses = m.discover();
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
  // Without a home folder the Buzz folder is not looked at.
  EXPECT_FALSE(resolve_adapter("claude", m.folders(), Environment{}).has_value());
  EXPECT_FALSE(resolve_adapter("goose", m.folders(), m.environment()).has_value());
}

TEST(Discovery, CursorAnswersFromAPrivateConfiguration) {
  FakeMachine m;
  struct Case {
    const char* script;
    AuthStatus status;
  };
  const Case cases[] = {
      {R"(test -f "$CURSOR_CONFIG_DIR/cli-config.json" && test "$*" = "status --format json" && echo '{"isAuthenticated": true}')",
       AuthStatus::SignedIn},
      {R"(echo '{"isAuthenticated": false}'; exit 3)", AuthStatus::SignInNeeded},
      {R"(echo '{"isAuthenticated": "yes"}')", AuthStatus::CheckFailed},
      {"echo not json", AuthStatus::CheckFailed},
  };
  for (const auto& c : cases) {
    auto program = m.program(m.bin(), "cursor-agent", c.script);
    EXPECT_EQ(cursor_auth_status(program, m.folders()), c.status) << c.script;
  }
}

TEST(AuthStatus, ExitCodesAndTheTimeLimit) {
  FakeMachine m;
  struct Case {
    const char* body;
    AuthStatus status;
  };
  const Case cases[] = {
      {"exit 0", AuthStatus::SignedIn},
      {"exit 1", AuthStatus::SignInNeeded},
      {"exit 2", AuthStatus::CheckFailed},
      {"kill -9 $$", AuthStatus::CheckFailed},
      {"sleep 30", AuthStatus::CheckFailed},
  };
  for (const auto& c : cases) {
    auto program = m.program(m.bin(), "probe", c.body);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(auth_status(program, {"status"}, m.folders(), 300ms), c.status) << c.body;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.body;
  }
  EXPECT_EQ(auth_status("/nonexistent/program", {"status"}, m.folders()), AuthStatus::CheckFailed);
  EXPECT_EQ(auth_status("/nonexistent/program", {}, m.folders()), AuthStatus::Unverified);
}

TEST(AuthStatus, ProbesGetOnlyAFixedEnvironment) {
  FakeMachine m;
  ::setenv("OSTREL_SECRET_FOR_TEST", "x", 1);
  auto program = m.program(m.bin(), "probe",
                           R"(test -z "$OSTREL_SECRET_FOR_TEST" && test "$PATH" = ")" + m.bin().string() + R"(" && exit 0; exit 1)");
  EXPECT_EQ(auth_status(program, {"status"}, m.folders()), AuthStatus::SignedIn);
  ::unsetenv("OSTREL_SECRET_FOR_TEST");
}

TEST(Catalogue, LookupQuotingAndSearchPaths) {
  EXPECT_EQ((*runtime("cursor"))->binary, "cursor-agent");
  EXPECT_EQ(runtime("Claude").error(), kUnknownRuntimeText);
  EXPECT_EQ(runtime("buzz").error(), kUnknownRuntimeText);
  EXPECT_EQ(quote("it's"), "'it'\\''s'");
  EXPECT_EQ(quote(""), "''");
  EXPECT_EQ(bundled_cli_args("codex", {"login", "status"}), (std::vector<std::string>{"cli", "login", "status"}));
  EXPECT_EQ(bundled_cli_args("goose", {"configure"}), (std::vector<std::string>{"configure"}));

  Environment e{"/usr/local/bin:/usr/bin:/bin", "/h", std::nullopt};
  auto folders = search_paths(e);
  std::vector<std::string> got;
  for (const auto& f : folders) got.push_back(f.string());
  EXPECT_EQ(got, (std::vector<std::string>{"/usr/local/bin", "/usr/bin", "/bin", "/h/.local/bin", "/h/.cargo/bin",
                                           "/h/.bun/bin", "/h/.npm-global/bin", "/opt/homebrew/bin", "/usr/local/bin",
                                           "/usr/bin"}));
  EXPECT_FALSE(join_path({"/a:b"}).has_value());
  EXPECT_EQ(*join_path({"/a", "/b"}), "/a:/b");
}

}  // namespace
}  // namespace ostrel::runtimes
