// The catalogue, quoting, chat modes and the sign-in status probe, run on
// small shell scripts.
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/process.h"
#include "runtime-connections/limits.h"
#include "runtime-connections/modes.h"
#include "runtime-connections/runtime_catalogue.h"
#include "testing/fake_runtimes.h"

namespace ostrel::runtimes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeRuntimes;

TEST(Catalogue, LooksRuntimesUpByExactId) {
  std::vector<std::string_view> ids;
  for (const auto& r : RUNTIMES) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string_view>{"buzz-agent", "goose", "claude", "codex", "cursor", "hermes",
                                                 "openclaw"}));
  EXPECT_EQ((*runtime("cursor"))->binary, "cursor-agent");
  for (const char* id : {"Claude", "buzz", "", "claude "}) EXPECT_EQ(runtime(id).error(), kUnknownRuntimeText) << id;
  for (const auto& r : RUNTIMES) EXPECT_TRUE(r.docs_url.starts_with("https://")) << r.id;
}

TEST(Catalogue, QuotesOneShellWordWhateverTheText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"it's", "'it'\\''s'"},
      {"", "''"},
      {"plain", "'plain'"},
      {"$HOME `x` \"y\" \\ ; |", "'$HOME `x` \"y\" \\ ; |'"},
      {"''", "''\\'''\\'''"},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(quote(text), quoted) << text;
    // The shell reads it back as the same single word.
    process::SpawnOptions options{.argv = {"/bin/sh", "-c", "printf %s " + quote(text)}};
    auto child = process::Child::spawn(options);
    ASSERT_TRUE(child);
    auto read = child->read_to_end(1000, process::Clock::now() + 5s);
    EXPECT_EQ(read.output.text(), text);
  }
}

TEST(ChatModes, ParseTheFiveModesExactly) {
  EXPECT_EQ(*ChatMode::parse(std::nullopt), ChatMode::Agent);
  const std::pair<const char*, ChatMode::Value> known[] = {
      {"agent", ChatMode::Agent}, {"ask", ChatMode::Ask}, {"plan", ChatMode::Plan},
      {"inbox", ChatMode::Inbox}, {"build", ChatMode::Build},
  };
  for (const auto& [text, mode] : known) {
    EXPECT_EQ(*ChatMode::parse(text), mode) << text;
    EXPECT_EQ(ChatMode(mode).text(), text);
  }
  for (const char* text : {"Plan", "", " ask", "agents"}) {
    EXPECT_EQ(ChatMode::parse(text).error(), kUnsupportedChatModeText) << text;
  }
}

TEST(ProviderCli, TheRuntimesOwnProgramComesBeforeTheAdapter) {
  FakeRuntimes m;
  Folders folders = {m.bin()};
  const Runtime& claude = **runtime("claude");
  fs::path adapter = "/opt/adapter/claude-agent-acp";
  auto through_adapter = provider_cli(claude, folders, adapter);
  ASSERT_TRUE(through_adapter);
  EXPECT_EQ(through_adapter->program, adapter);
  EXPECT_EQ(through_adapter->status_args, (std::vector<std::string>{"--cli", "auth", "status"}));
  EXPECT_EQ(through_adapter->setup_args, (std::vector<std::string>{"--cli", "auth", "login"}));
  // Only claude and codex are reached through an adapter.
  EXPECT_FALSE(provider_cli(**runtime("goose"), folders, adapter));
  EXPECT_FALSE(provider_cli(claude, folders, std::nullopt));

  auto own = m.program(m.bin(), "claude", "exit 0");
  auto found = provider_cli(claude, folders, adapter);
  EXPECT_EQ(found->program, own);
  EXPECT_EQ(found->status_args, (std::vector<std::string>{"auth", "status"}));
}

TEST(AuthStatus, ExitCodesGiveTheState) {
  FakeRuntimes m;
  const std::pair<const char*, AuthStatus> cases[] = {
      {"exit 0", AuthStatus::SignedIn},
      {"exit 1", AuthStatus::SignInNeeded},
      {"exit 2", AuthStatus::CheckFailed},
      {"exit 129", AuthStatus::CheckFailed},
      {"kill -9 $$", AuthStatus::CheckFailed},
      {"kill -1 $$", AuthStatus::CheckFailed},
      {"/usr/bin/head -c 1000000 /dev/zero; exit 0", AuthStatus::SignedIn},  // output goes nowhere and never blocks
  };
  for (const auto& [body, status] : cases) {
    auto program = m.program(m.bin(), "probe", body);
    EXPECT_EQ(auth_status(program, {"status"}, {m.bin()}, 5s), status) << body;
  }
  EXPECT_EQ(auth_status(m.root() / "missing", {"status"}, {m.bin()}, 5s), AuthStatus::CheckFailed);
  // No status command: nothing is started.
  EXPECT_EQ(auth_status(m.root() / "missing", {}, {m.bin()}, 5s), AuthStatus::Unverified);
}

TEST(AuthStatus, AnOverrunningProbeIsKilledWithItsWholeGroup) {
  FakeRuntimes m;
  fs::path pid_file = m.root() / "grandchild";
  auto program = m.program(m.bin(), "probe", "/bin/sleep 60 & echo $! > '" + pid_file.string() + "'; wait");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(auth_status(program, {"status"}, {m.bin()}, 400ms), AuthStatus::CheckFailed);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 3s);
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  for (int i = 0; i < 200 && !FakeRuntimes::ended(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(FakeRuntimes::ended(grandchild));
}

TEST(AuthStatus, ProbesGetOnlyAFixedEnvironmentAndNoInput) {
  FakeRuntimes m;
  ::setenv("OSTREL_SECRET_FOR_TEST", "x", 1);
  ::setenv("CODEX_HOME", "/codex-home", 1);
  auto program = m.program(m.bin(), "probe",
                           "test -z \"$OSTREL_SECRET_FOR_TEST\" || exit 3\n"
                           "test \"$CODEX_HOME\" = /codex-home || exit 4\n"
                           "test \"$PATH\" = '" + m.bin().string() + ":/usr/bin' || exit 5\n"
                           "read line && exit 6\n"
                           "exit 0");
  EXPECT_EQ(auth_status(program, {"status"}, {m.bin(), "/usr/bin"}, 5s), AuthStatus::SignedIn);
  // A folder that cannot be joined leaves PATH unset.
  auto unset = m.program(m.bin(), "probe", "/usr/bin/env | /bin/grep -q '^PATH=' && exit 7; exit 0");
  EXPECT_EQ(auth_status(unset, {"status"}, {"/a:b"}, 5s), AuthStatus::SignedIn);
  ::unsetenv("OSTREL_SECRET_FOR_TEST");
  ::unsetenv("CODEX_HOME");
}

TEST(Limits, TestsShortenThemForTheWholeProcess) {
  Limits defaults = limits();
  EXPECT_EQ(defaults.status_probe, 8s);
  EXPECT_EQ(defaults.poll, 25ms);
  set_limits({.status_probe = 100ms, .poll = 5ms});
  EXPECT_EQ(limits().status_probe, 100ms);
  set_limits(defaults);
}

}  // namespace
}  // namespace ostrel::runtimes
