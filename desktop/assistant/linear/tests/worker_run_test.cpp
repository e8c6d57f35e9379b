#include "desktop/assistant/linear/worker_run.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "desktop/assistant/linear/tests/linear_app.h"
#include "testing/process_group.h"

namespace ostrel::linear {
namespace {

using json::Json;
using namespace std::chrono_literals;
using testing::LinearApp;
using Result = std::expected<Json, std::string>;

class FixedBridge : public ConnectionBridge {
 public:
  std::string url() const override { return "http://127.0.0.1:9/linear"; }
  std::string token() const override { return "1b4e28ba-2fa1-41d2-883f-0016d3cca427"; }
  Json pending_credentials() const override { return Json::object(); }
};

Result discover(LinearApp& t) { return t.run(run_worker(t.app, kDiscoverOperation, "auto", nullptr)); }

std::string error_of(const Result& r) { return r ? "" : r.error(); }

pid_t read_pid(const std::filesystem::path& file) {
  for (int i = 0; i < 200 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

TEST(LinearWorkerRun, GivesThePrintedDocumentOfTheOperationAndSource) {
  LinearApp t;
  t.write_script("import { readFileSync } from 'node:fs';\n"
                 "print({ args: process.argv.slice(2), input: readFileSync(0, 'utf8') })");
  EXPECT_EQ(discover(t).value(), (Json{{"args", {"discover", "auto"}}, {"input", ""}}));
  FixedBridge bridge;
  EXPECT_EQ(t.run(run_worker(t.app, kConnectOperation, "codex", &bridge)).value()["args"],
            Json({"connect", "codex"}));
}

TEST(LinearWorkerRun, TheOutcomeFollowsTheExitAndTheOutput) {
  struct Case {
    const char* name;
    std::string script;
    std::string error;
  };
  const Case cases[] = {
      {"exit 0 without output", "process.exit(0)", kNotConfirmedText},
      {"not JSON", "process.stdout.write('connected')", kNotConfirmedText},
      {"exit 1 with a document", "process.stdout.write('{}', () => process.exit(1))", kCouldNotConnectText},
      {"killed by a signal", "process.kill(process.pid, 'SIGKILL')", kCouldNotConnectText},
      {"64,000 bytes", "print('" + std::string(kMaxOutputBytes - 2, 'x') + "')", ""},
      {"64,001 bytes", "print('" + std::string(kMaxOutputBytes - 1, 'x') + "')", kCouldNotConnectText},
      {"much more than the limit", "process.stdout.write('x'.repeat(1 << 20))", kCouldNotConnectText},
  };
  for (const auto& c : cases) {
    LinearApp t;
    t.write_script(c.script);
    auto result = discover(t);
    EXPECT_EQ(error_of(result), c.error) << c.name;
  }
}

TEST(LinearWorkerRun, ADiscoveryHasLessTimeThanAConnection) {
  LinearWaits waits;
  waits.discover = 300ms;
  waits.connect = 5s;
  LinearApp t(waits);
  t.write_script("setTimeout(() => print({ done: true }), 1000)");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(discover(t)), kTimedOutText);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
  FixedBridge bridge;
  EXPECT_EQ(t.run(run_worker(t.app, kConnectOperation, "direct", &bridge)).value(), (Json{{"done", true}}));
}

TEST(LinearWorkerRun, AMovedGenerationEndsTheRunAtOnce) {
  for (bool account : {false, true}) {
    LinearApp t;
    t.write_script("setTimeout(() => print({}), 20000)");
    auto run = t.start(run_worker(t.app, kDiscoverOperation, "auto", nullptr));
    std::this_thread::sleep_for(300ms);
    auto moved = std::chrono::steady_clock::now();
    if (account) {
      t.app.state<ostrel_account::AccountState>().generation.fetch_add(1);
    } else {
      t.linear().generation.fetch_add(1);
    }
    ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - moved, 400ms);
    EXPECT_EQ(error_of(run.get()), kCancelledText) << (account ? "account" : "linear");
  }
}

TEST(LinearWorkerRun, TheWholeGroupEndsAndOneThatIgnoresSigtermIsKilledAfterTwoSeconds) {
  LinearWaits waits;
  waits.discover = 500ms;
  LinearApp t(waits);
  auto folder = t.write_script(
      "import { spawn } from 'node:child_process';\n"
      "process.on('SIGTERM', () => {});\n"
      "spawn('/bin/sh', ['-c', 'trap \"\" TERM; sleep 30'], { stdio: 'ignore' });\n"
      "writeFileSync(here + '/pid', String(process.pid));\n"
      "setInterval(() => {}, 1000);");
  EXPECT_EQ(error_of(discover(t)), kTimedOutText);
  pid_t group = read_pid(folder / "pid");
  ASSERT_GT(group, 0);
  EXPECT_TRUE(ostrel::testing::group_running(group));  // SIGTERM was ignored
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(ostrel::testing::group_running(group));
}

TEST(LinearWorkerRun, WhatTheScriptStartsEndsWithTheRun) {
  LinearApp t;
  auto folder = t.write_script(
      "import { spawn } from 'node:child_process';\n"
      "spawn('sleep', ['30'], { stdio: 'ignore' });\n"
      "writeFileSync(here + '/pid', String(process.pid));\n"
      "print({ ok: true })");
  EXPECT_EQ(discover(t).value(), (Json{{"ok", true}}));
  pid_t group = read_pid(folder / "pid");
  ASSERT_GT(group, 0);
  EXPECT_FALSE(ostrel::testing::group_outlives_kill(group));
}

TEST(LinearWorkerRun, TheEnvironmentHoldsOnlyItsListAndTheBridge) {
  ostrel::testing::TempFolder tools("codex");
  auto codex = tools.path() / "codex";
  std::ofstream(codex) << "#!/bin/sh\nexit 0\n";
  ::chmod(codex.c_str(), 0755);
  std::string path = std::getenv("PATH");
  ::setenv("PATH", (tools.path().string() + ":" + path).c_str(), 1);
  ::setenv("OSTREL_UNRELATED", "1", 1);
  ::setenv("LANG", "C.UTF-8", 1);

  LinearApp t;
  t.write_script("print(process.env)");
  auto found = discover(t).value();
  EXPECT_EQ(found["OSTREL_CODEX_PATH"], codex.string());
  EXPECT_EQ(found["PATH"], tools.path().string() + ":" + path);
  EXPECT_EQ(found["LANG"], "C.UTF-8");
  for (const auto& [name, value] : found.items()) {
    static const std::set<std::string> listed = {"HOME", "USER", "LOGNAME", "TMPDIR", "LANG", "PATH", "CODEX_HOME",
                                                 "OSTREL_CODEX_PATH"};
    EXPECT_TRUE(listed.contains(name)) << name;
  }
  FixedBridge bridge;
  auto connecting = t.run(run_worker(t.app, kConnectOperation, "codex", &bridge)).value();
  EXPECT_EQ(connecting["OSTREL_LINEAR_URL"], bridge.url());
  EXPECT_EQ(connecting["OSTREL_LINEAR_TOKEN"], bridge.token());
  EXPECT_FALSE(connecting.contains("OSTREL_LINEAR_MCP_URL")) << "the script's own default";

  LinearApp elsewhere({}, "linear.example.test");
  elsewhere.write_script("print(process.env)");
  auto configured = elsewhere.run(run_worker(elsewhere.app, kConnectOperation, "direct", &bridge)).value();
  EXPECT_EQ(configured["OSTREL_LINEAR_MCP_URL"], "https://linear.example.test/mcp");
  ::setenv("PATH", path.c_str(), 1);
  ::unsetenv("OSTREL_UNRELATED");
}

TEST(LinearWorkerRun, AMissingScriptAsksForTheBuildWithLinearTools) {
  LinearApp t;
  EXPECT_EQ(error_of(discover(t)), kInstallBuildText);
  EXPECT_EQ(worker(t.app).error(), kInstallBuildText);
}

}  // namespace
}  // namespace ostrel::linear
