// Agent runtime discovery and setup through the command harness, with
// small scripts standing in for the runtimes' programs in the owner's home
// folder and for the program's own managed install in its data folder.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/assistant/runtime_install/runtime_setup_command.h"
#include "desktop/sign_in/tests/harness_session.h"
#include "runtime-connections/managed_root.h"
#include "runtime-connections/runtime_setup.h"
#include "testing/fake_runtimes.h"

namespace ostrel::runtime_install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;
using sign_in_testing::HarnessSession;
using testing::FakeRuntimes;

// The harness's data folder is also the owner's home folder.
struct Machine {
  HarnessSession harness;
  explicit Machine(std::vector<std::string> extra) : harness(std::move(extra)) {}
  fs::path home() const { return harness.data(); }
  fs::path bin() const { return home() / ".local" / "bin"; }
  fs::path managed() const { return harness.data() / "assistant-runtime"; }
  Json entry(const Json& list, const std::string& id) {
    for (const auto& e : list) {
      if (e["id"] == id) return e;
    }
    return Json();
  }
};

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(RuntimeCommands, DiscoveryWithAManagedAdapterAndAHangingProbe) {
  Machine m({"--probe-limit-ms", "1500"});
  auto adapter = FakeRuntimes::managed_adapter(m.managed(), "claude",
                                               R"(test "$*" = "--cli auth status" && exit 0; exit 9)");
  fs::path pid_file = m.home() / "grandchild";
  FakeRuntimes::program(m.bin(), "codex", "/bin/sleep 60 & echo $! > \"$HOME/grandchild\"; wait");
  FakeRuntimes::program(m.bin(), "goose", "exit 0");

  auto started = std::chrono::steady_clock::now();
  Json reply = m.harness.call("discover_agent_runtimes");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(reply.contains("ok")) << reply;
  const Json& list = reply["ok"];
  ASSERT_EQ(list.size(), 7u);

  Json claude = m.entry(list, "claude");
  EXPECT_EQ(claude["installed"], true);
  EXPECT_EQ(claude["auth"], "signed_in");
  EXPECT_EQ(claude["connectionInstalled"], true);
  EXPECT_EQ(claude["connectionSource"], "ostrel");
  EXPECT_EQ(claude["installAvailable"], false);
  EXPECT_EQ(claude["setupCommand"], "'" + adapter.string() + "' --cli auth login");

  // The codex probe outlives its limit: it and what it started are killed.
  Json codex = m.entry(list, "codex");
  EXPECT_EQ(codex["installed"], true);
  EXPECT_EQ(codex["auth"], "check_failed");
  EXPECT_EQ(codex["connectionInstalled"], false);
  EXPECT_EQ(codex["installAvailable"], true);
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 6s);
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  for (int i = 0; i < 200 && !FakeRuntimes::ended(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(FakeRuntimes::ended(grandchild));

  Json goose = m.entry(list, "goose");
  EXPECT_EQ(goose["auth"], "unverified");
  EXPECT_EQ(goose["setupCommand"], "goose configure");
  EXPECT_EQ(m.entry(list, "cursor")["auth"], "not_installed");
}

TEST(RuntimeCommands, SetupWritesTheLauncherAndOpensTheTerminal) {
  Machine m({"--terminal", "record"});
  const std::pair<const char*, const char*> refused[] = {
      {"buzz-agent", runtimes::kUseSetupGuideText},
      {"gemini", "Unknown runtime"},
      {"codex", runtimes::kRuntimeCliMissingText},
  };
  for (const auto& [id, text] : refused) {
    EXPECT_EQ(m.harness.call("begin_runtime_setup", {{"runtimeId", id}}), Json({{"error", text}})) << id;
  }
  EXPECT_FALSE(fs::exists(m.home() / "runtime-setup" / "codex.command"));

  auto adapter = FakeRuntimes::managed_adapter(m.managed(), "claude", "exit 0");
  m.harness.send({{"command", "begin_runtime_setup"}, {"args", {{"runtimeId", "claude"}}}});
  fs::path launcher = m.home() / "runtime-setup" / "claude.command";
  EXPECT_EQ(m.harness.next(), Json({{"terminal", launcher.string()}}));
  EXPECT_EQ(m.harness.answer(), Json({{"ok", nullptr}}));
  auto lines = lines_of(launcher);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "#!/bin/sh");
  EXPECT_EQ(lines[1], "# Ostrel: provider-owned sign-in. No credentials are returned to Ostrel.");
  // The managed bin folder leads the search list the launcher sets.
  EXPECT_TRUE(lines[2].starts_with("export PATH='" + (m.managed() / "bin").string() + ":")) << lines[2];
  EXPECT_EQ(lines[3], "exec '" + adapter.string() + "' '--cli' 'auth' 'login'");

  // The runtime's own program on the search list wins over the adapter.
  auto own = FakeRuntimes::program(m.bin(), "claude", "exit 0");
  m.harness.send({{"command", "begin_runtime_setup"}, {"args", {{"runtimeId", "claude"}}}});
  EXPECT_EQ(m.harness.next(), Json({{"terminal", launcher.string()}}));
  EXPECT_EQ(m.harness.answer(), Json({{"ok", nullptr}}));
  EXPECT_EQ(lines_of(launcher)[3], "exec '" + own.string() + "' 'auth' 'login'");
}

TEST(RuntimeCommands, SetupReportsATerminalThatCannotOpenAfterWritingTheLauncher) {
  Machine m({"--terminal", "fail"});
  FakeRuntimes::program(m.bin(), "goose", "exit 0");
  EXPECT_EQ(m.harness.call("begin_runtime_setup", {{"runtimeId", "goose"}}),
            Json({{"error", kOpenTerminalText}}));
  EXPECT_EQ(lines_of(m.home() / "runtime-setup" / "goose.command").size(), 4u);
}

TEST(RuntimeCommands, SetupRefusesASetupFolderThatIsALink) {
  Machine m({"--terminal", "record"});
  FakeRuntimes::program(m.bin(), "goose", "exit 0");
  fs::create_directories(m.home() / "elsewhere");
  fs::create_directory_symlink(m.home() / "elsewhere", m.home() / "runtime-setup");
  EXPECT_EQ(m.harness.call("begin_runtime_setup", {{"runtimeId", "goose"}}),
            Json({{"error", kSetupFolderLinkText}}));
  EXPECT_TRUE(fs::is_empty(m.home() / "elsewhere"));
}

}  // namespace
}  // namespace ostrel::runtime_install
