// The one-shot command-line back end: its private run folder, the run
// through fake runtime programs (small shell scripts on a search list of
// their own), and the turn around the blocking job.
#include "desktop/assistant/agent/command_line_turn.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/account/tests/account_fixture.h"
#include "desktop/assistant/agent/tests/turn_watch_fixture.h"
#include "testing/fake_runtimes.h"
#include "testing/temp_folder.h"

namespace ostrel::ostrel_agent {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::FakeRuntimes;
using ostrel::testing::TempFolder;
using testing::Event;
using testing::TurnState;
using namespace std::chrono_literals;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RunFolder, IsPrivateAndBelongsToOneTurn) {
  TempFolder cache("turn-cache");
  EXPECT_EQ(prepare_run_folder(std::nullopt, "run-1"), std::unexpected(std::string("App cache unavailable")));

  auto folder = prepare_run_folder(cache.path() / "deeper", "run-1");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, cache.path() / "deeper" / "runtime-turns" / "run-1");
  EXPECT_EQ(mode_of(*folder), 0700u);
  EXPECT_EQ(mode_of(folder->parent_path()), 0700u);

  // The same run id again, and names that are not one plain folder name.
  for (const char* run : {"run-1", "", ".", "..", "a/b"}) {
    EXPECT_EQ(prepare_run_folder(cache.path() / "deeper", run),
              std::unexpected(std::string("Could not prepare runtime workspace")))
        << run;
  }

  // A file where the runs' folder belongs.
  std::ofstream(cache.path() / "runtime-turns") << "x";
  EXPECT_EQ(prepare_run_folder(cache.path(), "run-2"),
            std::unexpected(std::string("Could not prepare runtime workspace")));
}

// Fake runtime programs: each records its arguments of every start in
// "calls" inside the folder it runs in (the sign-in check runs in the test's
// own working folder, so it writes "checks" beside the programs).
struct FakeClis {
  FakeRuntimes runtimes{"cli-turn"};
  TempFolder runs{"cli-runs"};

  runtimes::Folders folders() const { return {runtimes.bin(), "/usr/bin", "/bin"}; }
  fs::path folder(const std::string& name) const {
    fs::path f = runs.path() / name;
    fs::create_directories(f);
    return f;
  }
  // `status` is the shell text of the sign-in check, `answer` that of a run.
  void program(const std::string& name, const std::string& status, const std::string& answer) const {
    const std::string checks = (runtimes.bin() / "checks").string();
    FakeRuntimes::program(runtimes.bin(), name,
                          "case \"$1 $2\" in\n"
                          "  'auth status'|'login status') echo \"$1 $2\" >> '" + checks + "'; " + status + " ;;\n"
                          "  *) " + answer + " ;;\n"
                          "esac");
  }
  std::expected<std::string, std::string> run(const std::string& runtime, const fs::path& folder,
                                              std::shared_ptr<std::atomic<bool>> cancel = nullptr,
                                              CliLimits limits = {}) const {
    if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
    return run_cli_turn_in(folders(), {runtime, "the prompt", std::nullopt, folder, cancel}, limits);
  }
  std::string checks() const { return read(runtimes.bin() / "checks"); }
};

constexpr char kClaudeAnswer[] = R"(n=$(wc -c); printf '{"is_error":false,"result":"read %s"}' $n)";
constexpr char kCodexAnswer[] = R"(cat > /dev/null; echo '{"type":"item.completed","item":{"type":"agent_message","text":"codex says"}}')";

TEST(OneShotRun, ChecksTheSignInTheRuntimesOwnWayThenRunsThePromptOnce) {
  FakeClis clis;
  clis.program("claude", "exit 0", kClaudeAnswer);
  clis.program("codex", "exit 0", kCodexAnswer);
  EXPECT_EQ(clis.run("claude", clis.folder("a")), "read 10");
  EXPECT_EQ(clis.run("codex", clis.folder("b")), "codex says");
  EXPECT_EQ(clis.checks(), "auth status\nlogin status\n");
  EXPECT_EQ(sign_in_check_arguments("cursor"), (std::vector<std::string>{"auth", "status"}));
}

TEST(OneShotRun, RefusesWithoutTheProgramOrItsSignInAndSendsNoPrompt) {
  FakeClis clis;
  EXPECT_EQ(clis.run("claude", clis.folder("none")), std::unexpected(std::string("Install the selected runtime first")));

  struct Case {
    const char* name;
    const char* status;
  };
  const Case cases[] = {{"signed out", "exit 1"}, {"another status", "exit 3"}, {"a status that hangs", "sleep 30"}};
  for (const auto& c : cases) {
    clis.program("claude", c.status, "touch prompted; " + std::string(kClaudeAnswer));
    fs::path folder = clis.folder(c.name);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(clis.run("claude", folder, nullptr, {300ms, 10s}),
              std::unexpected(std::string("Check the selected runtime's sign-in first")))
        << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
    EXPECT_FALSE(fs::exists(folder / "prompted")) << c.name;
  }
}

TEST(OneShotRun, RemovesTheRunFolderOnlyWhenTheRunLeftItEmpty) {
  FakeClis clis;
  clis.program("claude", "exit 0", kClaudeAnswer);
  fs::path empty = clis.folder("empty");
  EXPECT_TRUE(clis.run("claude", empty));
  EXPECT_FALSE(fs::exists(empty));

  clis.program("claude", "exit 0", std::string("echo notes > notes.txt; ") + kClaudeAnswer);
  fs::path kept = clis.folder("kept");
  EXPECT_TRUE(clis.run("claude", kept));
  EXPECT_EQ(read(kept / "notes.txt"), "notes\n");

  clis.program("claude", "exit 0", "cat > /dev/null; exit 1");
  fs::path failed = clis.folder("failed");
  EXPECT_EQ(clis.run("claude", failed),
            std::unexpected(std::string("The runtime could not finish. Check its sign-in, model access and quota.")));
  EXPECT_FALSE(fs::exists(failed));
}

TEST(OneShotRun, CancellingStopsTheRun) {
  FakeClis clis;
  clis.program("claude", "exit 0", "cat > /dev/null; sleep 30");
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(200ms);
    cancel->store(true);
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(clis.run("claude", clis.folder("cancelled"), cancel), std::unexpected(std::string("Turn cancelled")));
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// The turn around the job, on an application whose cache folder is a test
// folder, with the job replaced.
struct CliTurnApp {
  TempFolder cache{"cli-cache"};
  ostrel_account::testing::AccountApp app;
  TurnState state;

  CliTurnApp() { app.core->options.cache_dir = cache.path(); }

  std::expected<std::string, std::string> run(CliRunner runner, std::string run_id = "run-1") {
    CommandLineTurn turn{std::move(run_id), "claude", "opus", state.watch()};
    return app.run(command_line_turn(app.app, turn, "whole prompt", state.emit(), std::move(runner)));
  }
};

TEST(CommandLineTurn, WaitsForTheJobInThePrivateFolderAndGivesItsAnswer) {
  CliTurnApp t;
  CliTurn seen;
  auto answer = t.run([&](CliTurn job) -> std::expected<std::string, std::string> {
    seen = job;
    return "the answer";
  });
  EXPECT_EQ(answer, "the answer");
  EXPECT_EQ(seen.runtime, "claude");
  EXPECT_EQ(seen.prompt, "whole prompt");
  EXPECT_EQ(seen.model, "opus");
  EXPECT_EQ(seen.folder, t.cache.path() / "runtime-turns" / "run-1");
  EXPECT_EQ(seen.cancel, t.state.cancel);
  EXPECT_EQ(t.state.seen(), (std::vector<Event>{{"thinking", "Waiting for your assistant…"}}));

  // A second turn under the same run id does not get the folder.
  EXPECT_EQ(t.run([](CliTurn) -> std::expected<std::string, std::string> { return "never"; }),
            std::unexpected(std::string("Could not prepare runtime workspace")));
}

TEST(CommandLineTurn, FailuresOfTheJobAndCancellation) {
  {
    CliTurnApp t;
    EXPECT_EQ(t.run([](CliTurn) -> std::expected<std::string, std::string> {
      return std::unexpected(std::string("The runtime timed out. Try a shorter question."));
    }),
              std::unexpected(std::string("The runtime timed out. Try a shorter question.")));
  }
  {
    CliTurnApp t;
    EXPECT_EQ(t.run([](CliTurn) -> std::expected<std::string, std::string> { throw std::runtime_error("gone"); }),
              std::unexpected(std::string("Runtime worker unavailable")));
  }
  {
    CliTurnApp t;
    EXPECT_EQ(t.run([&t](CliTurn) -> std::expected<std::string, std::string> {
      t.state.cancel->store(true);
      return "too late";
    }),
              std::unexpected(std::string("Turn cancelled")));
  }
  {
    CliTurnApp t;
    t.app.core->options.cache_dir.reset();
    EXPECT_EQ(t.run([](CliTurn) -> std::expected<std::string, std::string> { return "never"; }),
              std::unexpected(std::string("App cache unavailable")));
    EXPECT_TRUE(t.state.seen().empty());
  }
}

}  // namespace
}  // namespace ostrel::ostrel_agent
