// The window tests' watchdog on a headless shell's loop: a script that blocks
// the loop, and a test that does not end after its script, are reported with
// the step and every thread's stack, and the process ends with what it
// started.
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "desktop/shell/gtk/tests/step_script.h"

namespace ostrel::gtk_shell {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kLimit{3};
constexpr std::chrono::seconds kGrace{1};

[[gnu::noipa]] void block_the_loop() {
  for (;;) std::this_thread::sleep_for(1h);
}

// Threads with deep stacks, so that gdb's account of them is far longer
// than a pipe holds.
constexpr int kParkedThreads = 32;
constexpr int kParkedDepth = 24;
std::atomic<bool> released = false;  // never: the process ends first

[[gnu::noipa]] void park(int depth) {
  if (depth == 0) {
    while (!released.load()) std::this_thread::sleep_for(1h);
    return;
  }
  park(depth - 1);
  asm volatile("");  // keeps each call a frame of its own
}

[[gnu::noipa]] void hold_the_test() {
  for (;;) std::this_thread::sleep_for(1h);
}

// Whether `pid` still runs: neither gone nor a zombie waiting to be reaped.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z' && line[end + 2] != 'X';
}

// Runs a headless shell, with nothing to set up, whose loop polls `script`,
// until the shell ends; gives its exit status.
int run_script(GtkShell& shell, Script& script, std::chrono::seconds limit) {
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script, limit); };
  app::AppContext context;
  app::Shell::Handlers handlers;
  handlers.setup = []() -> std::expected<void, std::string> { return {}; };
  return shell.run(context, std::move(handlers));
}

class ScriptWatchdog : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ScriptWatchdog, ReportsAStepThatBlocksTheLoopWithEveryThreadsStack) {
  // A program the test started, which must end with it; the test's own
  // process is the parent of the one that dies.
  auto started = [](pid_t test) { return ::testing::TempDir() + "watchdog-child-" + std::to_string(test); };
  auto run_blocked = [&started] {
    process::SpawnOptions options;
    options.argv = {"/bin/sleep", "600"};
    auto child = process::Child::spawn(options);
    if (!child) std::_Exit(2);
    std::ofstream(started(::getppid())) << child->pid();
    std::vector<std::thread> parked;
    for (int i = 0; i < kParkedThreads; ++i) parked.emplace_back(park, kParkedDepth);
    GtkShell shell({.headless = true});
    Script script({[] { return true; },
                   [] {
                     block_the_loop();
                     return true;
                   }},
                  kGrace);
    run_script(shell, script, kLimit);
  };
  EXPECT_EXIT(run_blocked(), ::testing::ExitedWithCode(1),
              "watchdog: stuck at step 1: neither done nor ended by the loop within the script's limit of 3 s"
              "(.|\n)*block_the_loop(.|\n)*watchdog: ending the test");
  pid_t child = 0;
  std::ifstream(started(::getpid())) >> child;
  std::filesystem::remove(started(::getpid()));
  ASSERT_GT(child, 0);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (running(child) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(running(child)) << "the test's child " << child << " outlived it";
  if (running(child)) ::kill(child, SIGKILL);
}

TEST_F(ScriptWatchdog, ReportsATestThatDoesNotEndAfterItsScript) {
  EXPECT_EXIT(
      {
        GtkShell shell({.headless = true});
        Script script({[&shell] {
                         shell.request_exit(0);
                         return true;
                       },
                       [] { return true; }},
                      kGrace);
        run_script(shell, script, kLimit * 10);
        hold_the_test();
      },
      ::testing::ExitedWithCode(1),
      "watchdog: the test did not end within 1 s of its script, which ended at step 2"
      "(.|\n)*hold_the_test(.|\n)*watchdog: ending the test");
}

}  // namespace
}  // namespace ostrel::gtk_shell
