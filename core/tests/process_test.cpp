#include "core/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <unistd.h>

namespace ostrel::process {
namespace {

using namespace std::chrono_literals;

Clock::time_point soon(std::chrono::milliseconds d = 5000ms) { return Clock::now() + d; }

Child start(std::vector<std::string> argv, std::vector<std::string> env = {}) {
  auto c = Child::spawn({.argv = std::move(argv), .environment = std::move(env)});
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return std::move(*c);
}

TEST(Process, EchoesLinesThroughPipes) {
  auto c = start({"/bin/cat"});
  ASSERT_TRUE(c.write_stdin("one\ntwo\npartial", soon()));
  c.close_stdin();
  EXPECT_EQ(c.read_line(100, soon()).line, "one\n");
  EXPECT_EQ(c.read_line(100, soon()).line, "two\n");
  auto last = c.read_line(100, soon());
  EXPECT_EQ(last.status, LineStatus::EndOfOutput);
  EXPECT_EQ(last.line, "partial");
  EXPECT_EQ(*c.wait(soon()), 0);
}

TEST(Process, UsesOnlyTheGivenEnvironmentAndNoShell) {
  auto c = start({"/usr/bin/env"}, {"ONLY=1"});
  EXPECT_EQ(c.read_line(100, soon()).line, "ONLY=1\n");
  EXPECT_EQ(c.read_line(100, soon()).status, LineStatus::EndOfOutput);
  // Shell syntax in an argument is just text.
  auto e = start({"/bin/echo", "$(id) ; rm -rf /"});
  EXPECT_EQ(e.read_line(100, soon()).line, "$(id) ; rm -rf /\n");
}

TEST(Process, BoundsLinesAndTime) {
  auto c = start({"/usr/bin/head", "-c", "5000", "/dev/zero"});
  EXPECT_EQ(c.read_line(1000, soon()).status, LineStatus::TooLong);
  auto slow = start({"/bin/sleep", "5"});
  auto started = Clock::now();
  EXPECT_EQ(slow.read_line(100, Clock::now() + 100ms).status, LineStatus::TimedOut);
  EXPECT_FALSE(slow.wait(Clock::now() + 100ms).has_value());  // killed at the deadline
  EXPECT_LT(Clock::now() - started, 2s);
}

TEST(Process, KeepsStandardErrorUpToItsLimitAndReportsExitStatus) {
  auto c = Child::spawn({.argv = {"/bin/sh", "-c", "echo oops >&2; exit 3"}, .stderr_limit = 3});
  ASSERT_TRUE(c);
  EXPECT_EQ(*c->wait(soon()), 3);
  EXPECT_EQ(c->stderr_text(), "oop");
}

TEST(Process, WaitingUntilADeadlineDrainsOutputAndLeavesARunningChild) {
  // More than a pipe holds: the child ends only if its output is read.
  auto writer = start({"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  auto ended = writer.wait_until(soon(30000ms));
  ASSERT_TRUE(ended.has_value()) << ended.error();
  EXPECT_EQ(*ended, std::optional<int>(0));

  auto sleeper = start({"/bin/sleep", "30"});
  ended = sleeper.wait_until(Clock::now() + 50ms);
  ASSERT_TRUE(ended.has_value()) << ended.error();
  EXPECT_FALSE(ended->has_value());
  EXPECT_EQ(::kill(sleeper.pid(), 0), 0);
}

TEST(Process, DroppingARunningChildKillsIt) {
  pid_t pid;
  {
    auto c = start({"/bin/sleep", "30"});
    pid = c.pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(Process, MissingProgramFailsToSpawn) {
  EXPECT_FALSE(Child::spawn({.argv = {"/nonexistent/program"}}).has_value());
}

}  // namespace
}  // namespace ostrel::process

namespace ostrel::process {
namespace {

TEST(Process, KillingAGroupEndsWhatTheChildStarted) {
  // The child starts a grandchild that would outlive it, then waits.
  auto c = Child::spawn({.argv = {"/bin/sh", "-c", "sleep 30 & echo $!; wait"}, .new_process_group = true});
  ASSERT_TRUE(c);
  auto line = c->read_line(100, Clock::now() + std::chrono::seconds(5));
  ASSERT_EQ(line.status, LineStatus::Line);
  pid_t grandchild = std::stoi(line.line);
  EXPECT_EQ(::getpgid(grandchild), c->pid());
  c->kill_group();
  for (int i = 0; i < 200 && ::kill(grandchild, 0) == 0; ++i) ::usleep(10'000);
  EXPECT_NE(::kill(grandchild, 0), 0);
}

}  // namespace
}  // namespace ostrel::process

namespace ostrel::process {
namespace {

TEST(Process, ReadsTheWholeOutputWithinItsLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::size_t limit;
    OutputStatus status;
    std::size_t size;
  };
  const Case cases[] = {
      {"exactly the limit", {"/usr/bin/head", "-c", "100000", "/dev/zero"}, 100'000, OutputStatus::Complete, 100'000},
      {"one byte over", {"/usr/bin/head", "-c", "100001", "/dev/zero"}, 100'000, OutputStatus::TooLarge, 0},
      {"far over", {"/bin/cat", "/dev/zero"}, 100'000, OutputStatus::TooLarge, 0},
      {"nothing", {"/bin/true"}, 10, OutputStatus::Complete, 0},
  };
  for (const auto& c : cases) {
    auto child = Child::spawn({.argv = c.argv});
    ASSERT_TRUE(child) << c.name;
    auto read = child->read_to_end(c.limit, Clock::now() + std::chrono::seconds(5));
    EXPECT_EQ(read.status, c.status) << c.name;
    EXPECT_EQ(read.output.size(), c.size) << c.name;
  }
}

TEST(Process, ReadingToTheEndStopsAtTheDeadline) {
  auto c = Child::spawn({.argv = {"/bin/sh", "-c", "echo ready; exec /bin/sleep 5"}});
  ASSERT_TRUE(c);
  auto started = Clock::now();
  EXPECT_EQ(c->read_to_end(1000, Clock::now() + std::chrono::milliseconds(200)).status, OutputStatus::TimedOut);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
}

TEST(Process, WritingToAChildThatStopsReadingStopsAtTheDeadline) {
  // The child takes 8 KB of its input and then reads nothing more.
  auto c = Child::spawn({.argv = {"/bin/sh", "-c", "dd bs=8192 count=1 of=/dev/null 2>/dev/null; exec /bin/sleep 20"}});
  ASSERT_TRUE(c);
  const std::string data(4 * 1024 * 1024, 'x');
  auto started = Clock::now();
  auto written = c->write_all(data, Clock::now() + std::chrono::milliseconds(500));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), ETIMEDOUT);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
}

TEST(Process, WritesMoreThanThePipeHoldsToAReadingChild) {
  auto c = Child::spawn({.argv = {"/usr/bin/wc", "-c"}});
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->write_stdin(std::string(1024 * 1024 + 7, 'x'), Clock::now() + std::chrono::seconds(10)));
  c->close_stdin();
  EXPECT_EQ(c->read_line(100, Clock::now() + std::chrono::seconds(5)).line, "1048583\n");
}

TEST(Process, DiscardedStandardErrorIsNotKept) {
  auto c = Child::spawn({.argv = {"/bin/sh", "-c", "echo oops >&2; echo out"}, .discard_stderr = true});
  ASSERT_TRUE(c);
  auto read = c->read_to_end(100, Clock::now() + std::chrono::seconds(5));
  EXPECT_EQ(read.output.text(), "out\n");
  EXPECT_EQ(*c->wait(Clock::now() + std::chrono::seconds(5)), 0);
  EXPECT_EQ(c->stderr_text(), "");
}

TEST(Process, AskingWithoutWaitingLeavesARunningChildAlone) {
  auto c = Child::spawn({.argv = {"/bin/sh", "-c", "read line; exit 3"}});
  ASSERT_TRUE(c);
  auto running = c->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  c->close_stdin();
  std::optional<int> status;
  for (int i = 0; i < 500 && !status; ++i) {
    auto asked = c->try_wait();
    ASSERT_TRUE(asked);
    status = *asked;
    if (!status) ::usleep(10'000);
  }
  EXPECT_EQ(status, 3);
  EXPECT_EQ(c->try_wait().value(), 3);  // asked again after the end
}

TEST(Process, DiscardedStandardOutputNeverFillsAPipe) {
  // Far more than a pipe holds, with nobody reading: the child still ends.
  auto c = Child::spawn({.argv = {"/bin/sh", "-c", "head -c 1000000 /dev/zero"}, .discard_stdout = true});
  ASSERT_TRUE(c);
  EXPECT_EQ(*c->wait(Clock::now() + std::chrono::seconds(5)), 0);
  EXPECT_EQ(c->read_line(10, Clock::now()).status, LineStatus::EndOfOutput);
}

}  // namespace
}  // namespace ostrel::process

namespace ostrel::process {
namespace {

TEST(Process, ExchangesInputAndOutputAtOnceWithinTheOutputLimit) {
  struct Case {
    const char* name;
    std::size_t input;
    std::size_t limit;
    std::size_t kept;
  };
  // cat echoes its input as it reads it, so neither side can wait for the
  // other to finish first.
  const Case cases[] = {
      {"all of it", 1'000'000, 2'000'000, 1'000'000},
      {"cut at the limit", 1'000'000, 300'000, 300'000},
      {"no input", 0, 10, 0},
  };
  for (const auto& c : cases) {
    auto child = Child::spawn({.argv = {"/bin/cat"}});
    ASSERT_TRUE(child) << c.name;
    std::string input(c.input, 'i');
    Exchange io{.input = input, .output = {}, .output_limit = c.limit};
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (child->exchanging() && Clock::now() < deadline) child->exchange(io, std::chrono::milliseconds(25));
    EXPECT_FALSE(child->exchanging()) << c.name;
    EXPECT_EQ(io.output.size(), c.kept) << c.name;
    EXPECT_FALSE(io.output_failed) << c.name;
  }
}

TEST(Process, TryWaitAsksWithoutWaitingOrKilling) {
  auto c = Child::spawn({.argv = {"/bin/sh", "-c", "read x; exit 4"}});
  ASSERT_TRUE(c);
  auto running = c->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  EXPECT_EQ(::kill(c->pid(), 0), 0);
  ASSERT_TRUE(c->write_stdin("\n", Clock::now() + std::chrono::seconds(5)));
  std::optional<int> status;
  for (int i = 0; i < 500 && !status; ++i) {
    status = c->try_wait().value_or(std::nullopt);
    if (!status) ::usleep(10'000);
  }
  EXPECT_EQ(status, 4);
  EXPECT_EQ(c->try_wait().value_or(std::nullopt), 4);
}

}  // namespace
}  // namespace ostrel::process
