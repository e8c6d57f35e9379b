#include "desktop/startup/single_instance.h"

#include <csignal>

#include "core/process.h"

#include <filesystem>
#include <future>
#include <atomic>
#include <memory>
#include <optional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <cstring>
#include <unistd.h>

#include "testing/bin_dir.h"
#include "testing/temp_folder.h"

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::TempFolder;

TEST(InstanceLock, OnlyOneHolderAtATime) {
  TempFolder dir{"instance"};
  fs::path folder = dir.path() / "data";
  auto first = try_lock_instance(folder);
  ASSERT_EQ(first.outcome, LockOutcome::Taken);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);  // a folder it made is private
  EXPECT_EQ(try_lock_instance(folder).outcome, LockOutcome::HeldElsewhere);
  ::close(first.fd);
  auto again = try_lock_instance(folder);
  EXPECT_EQ(again.outcome, LockOutcome::Taken);
  ::close(again.fd);
  EXPECT_EQ(try_lock_instance("/proc/ostrel-none").outcome, LockOutcome::Unavailable);
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(InstanceLock, EveryFolderMadeOnTheWayIsPrivateAndALinkedLockIsRefused) {
  TempFolder dir{"instance"};
  const mode_t mask = ::umask(022);
  ::chmod(dir.path().c_str(), 0755);
  // The data folder at its default place in a new home: .local/share missing.
  fs::path folder = dir.path() / ".local" / "share" / "app.ostrel.desktop";
  auto lock = try_lock_instance(folder);
  ASSERT_EQ(lock.outcome, LockOutcome::Taken);
  ::close(lock.fd);
  EXPECT_EQ(mode_of(dir.path()), 0755u);  // one that existed keeps its mode
  for (const auto& made : {dir.path() / ".local", dir.path() / ".local" / "share", folder}) {
    EXPECT_EQ(mode_of(made), 0700u) << made;
  }
  EXPECT_EQ(mode_of(folder / kInstanceLockFile), 0600u);

  // A lock file that is a symbolic link is not followed, nor its target made.
  fs::path other = dir.path() / "other";
  fs::create_directories(other);
  fs::create_symlink(dir.path() / "elsewhere.lock", other / kInstanceLockFile);
  EXPECT_EQ(try_lock_instance(other).outcome, LockOutcome::Unavailable);
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.lock"));
  ::umask(mask);
}

TEST(HandOver, ASecondStartReachesTheRunningInstance) {
  TempFolder dir{"instance"};
  Runtime runtime;
  std::promise<HandOver> received;
  int deliveries = 0;
  auto server = HandOverServer::start(dir.path(), runtime, [&](HandOver h, EventAnswer answer) {
    if (++deliveries == 1) received.set_value(std::move(h));
    answer(true);
  });
  ASSERT_TRUE(server) << server.error();
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / kHandOverSocketFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(hand_over(dir.path(), HandOver{{"ostrel://overnight?run=scheduled"}}));
  EXPECT_EQ(received.get_future().get().addresses, (std::vector<std::string>{"ostrel://overnight?run=scheduled"}));
  EXPECT_TRUE(hand_over(dir.path(), HandOver{}));  // a plain reopen

  // Only one instance listens.
  EXPECT_FALSE(HandOverServer::start(dir.path(), runtime, [](HandOver, EventAnswer a) { a(true); }).has_value());
  server->reset();
  EXPECT_FALSE(hand_over(dir.path(), HandOver{}, std::chrono::milliseconds(100)).has_value());
}

// Sends `line` on a new connection to the socket in `folder`, as a second
// start does; the answer read until the instance closes the connection.
std::string send_line(const fs::path& folder, std::string_view line) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (folder / kHandOverSocketFile).c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "no connection";
  }
  ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[64];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return answer;
}

// Only the two shapes of line are taken; any other is closed unanswered, and
// the instance goes on taking the next.
TEST(HandOver, OnlyTheTwoShapesOfLineAreTaken) {
  struct LineCase {
    const char* line;
    std::optional<HandOver> taken;
  };
  const LineCase cases[] = {
      {"{\"reopen\":true}\n", HandOver{}},
      {"{\"addresses\":[\"ostrel://open?path=/inbox\"]}\n", HandOver{{"ostrel://open?path=/inbox"}}},
      {"{\"addresses\":[]}\n", HandOver{}},
      {"{\"reopen\":1}\n", std::nullopt},
      {"{\"reopen\":\"yes\"}\n", std::nullopt},
      {"{\"reopen\":false}\n", std::nullopt},
      {"{\"addresses\":[1]}\n", std::nullopt},
      {"{\"addresses\":\"ostrel://open\"}\n", std::nullopt},
      {"[\"reopen\"]\n", std::nullopt},
      {"{\"reopen\":true} more\n", std::nullopt},
      {"reopen\n", std::nullopt},
  };
  TempFolder dir{"instance"};
  std::mutex lock;
  std::vector<HandOver> delivered;
  Runtime runtime;
  auto server = HandOverServer::start(dir.path(), runtime, [&](HandOver h, EventAnswer answer) {
    std::lock_guard guard(lock);
    delivered.push_back(std::move(h));
    answer(true);
  });
  ASSERT_TRUE(server) << server.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(send_line(dir.path(), c.line), c.taken ? "ok\n" : "");
    std::lock_guard guard(lock);
    EXPECT_EQ(delivered.size(), c.taken ? 1u : 0u);
    if (c.taken && delivered.size() == 1) EXPECT_EQ(delivered.front(), *c.taken);
    delivered.clear();
  }
  EXPECT_TRUE(hand_over(dir.path(), HandOver{{"ostrel://open?path=/calendar"}}));
}

TEST(HandOver, ALeftoverSocketFileIsReplaced) {
  TempFolder dir{"instance"};
  // A crashed instance leaves its socket file behind, with nobody listening.
  fs::path path = dir.path() / kHandOverSocketFile;
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(path));
  Runtime runtime;
  auto server = HandOverServer::start(dir.path(), runtime, [](HandOver, EventAnswer a) { a(true); });
  EXPECT_TRUE(server.has_value()) << (server ? "" : server.error());
  EXPECT_TRUE(hand_over(dir.path(), HandOver{}));
}

// A start claims the data folder: it takes a free lock; beside a running
// instance it hands over, and ends once that instance has acted on its
// request; beside a copy that still holds the lock without acting on it (gone
// from its socket, refusing as an ending instance does, or dropping it as a
// loop that quits in the meantime does) it says once that it waits, and takes
// the lock when that copy lets go, or gives up when the wait is over.
TEST(ClaimInstance, TakesTheLockHandsOverOrWaitsForTheCopyThatEnds) {
  enum class Other { None, EndsSoon, NeverEnds, Running, RunningAnswersLater, Ending, DropsItAndEnds, DropsItBesideAChild };
  struct ClaimCase {
    const char* name;
    Other other;
    InstanceClaim::Outcome outcome;
    bool waited;  // said that it waits
    int delivered;
  };
  const ClaimCase cases[] = {
      {"no other copy", Other::None, InstanceClaim::Outcome::Holder, false, 0},
      {"a copy that ends soon", Other::EndsSoon, InstanceClaim::Outcome::Holder, true, 0},
      {"a copy that never ends", Other::NeverEnds, InstanceClaim::Outcome::Refused, true, 0},
      {"a running instance", Other::Running, InstanceClaim::Outcome::HandedOver, false, 1},
      {"a running instance whose loop acts later", Other::RunningAnswersLater, InstanceClaim::Outcome::HandedOver,
       false, 1},
      {"an instance that is quitting", Other::Ending, InstanceClaim::Outcome::Refused, true, 0},
      {"an instance whose loop quits before acting", Other::DropsItAndEnds, InstanceClaim::Outcome::Holder, true, 1},
      {"one whose child, started meanwhile, still holds the connection", Other::DropsItBesideAChild,
       InstanceClaim::Outcome::Holder, true, 1},
  };
  // Long past the 200 ms the copies that end soon hold on.
  constexpr auto kWait = std::chrono::milliseconds(2000) * kSanitizerSlowdown;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir{"instance"};
    fs::path folder = dir.path() / "data";
    InstanceLockResult held{LockOutcome::Unavailable};
    if (c.other != Other::None) held = try_lock_instance(folder);
    std::atomic<int> delivered{0};
    std::atomic<bool> ending{c.other == Other::Ending};
    std::vector<std::thread> later;
    std::vector<pid_t> children;
    auto release_soon = [&later, fd = held.fd] {
      later.emplace_back([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::close(fd);
      });
    };
    // Declared after what its deliveries use, so that it ends first.
    Runtime runtime;
    std::unique_ptr<HandOverServer> server;
    if (c.other != Other::None && c.other != Other::EndsSoon && c.other != Other::NeverEnds) {
      auto deliver = [&](HandOver, EventAnswer answer) {
        ++delivered;
        switch (c.other) {
          case Other::Running:
            answer(true);
            break;
          case Other::RunningAnswersLater:
            // The loop is busy for a while, and answers from its own thread.
            later.emplace_back([answer] {
              std::this_thread::sleep_for(std::chrono::milliseconds(300));
              answer(true);
            });
            break;
          default:
            // The quit came first: the request's task is dropped unrun, and
            // the copy ends soon after.
            ending = true;
            if (c.other == Other::DropsItBesideAChild) {
              // A process the copy started keeps its descriptors, the
              // connection's among them, for long after.
              pid_t pid = ::fork();
              if (pid == 0) {
                // The lock is no child's: the real one closes at exec.
                ::close(held.fd);
                ::sleep(60);
                ::_exit(0);
              }
              if (pid > 0) children.push_back(pid);
            }
            release_soon();
            break;
        }
      };
      auto started = HandOverServer::start(folder, runtime, deliver, [&ending] { return !ending; });
      ASSERT_TRUE(started) << started.error();
      server = std::move(*started);
    }
    if (c.other == Other::EndsSoon) release_soon();
    std::vector<std::string> said;
    auto claim = claim_instance(folder, HandOver{{"ostrel://open?path=/projects"}},
                                [&said](std::string_view text) { said.emplace_back(text); }, kWait);
    server.reset();
    runtime.stop();
    for (auto& t : later) t.join();
    for (pid_t pid : children) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(claim.outcome, c.outcome);
    EXPECT_EQ(said, c.waited ? std::vector<std::string>{kWaitingForEndText} : std::vector<std::string>{});
    EXPECT_EQ(delivered.load(), c.delivered);
    if (c.outcome == InstanceClaim::Outcome::Holder) {
      EXPECT_GE(claim.fd, 0);
      EXPECT_EQ(try_lock_instance(folder).outcome, LockOutcome::HeldElsewhere) << "the claim holds the lock";
      ::close(claim.fd);
    } else {
      EXPECT_EQ(claim.fd, -1);
    }
    if (c.outcome == InstanceClaim::Outcome::Refused) EXPECT_EQ(claim.error, kStillRunningText);
    bool released =
        c.other == Other::EndsSoon || c.other == Other::DropsItAndEnds || c.other == Other::DropsItBesideAChild;
    if (held.fd >= 0 && !released) ::close(held.fd);
  }
}

}  // namespace
}  // namespace ostrel::app

// The real program, started the way the scheduler and a user start it.
namespace ostrel::app {
namespace {

struct Program {
  process::Child child;
  static Program start(const fs::path& data_home, std::vector<std::string> args) {
    std::vector<std::string> argv = {::ostrel::testing::bin_dir().string() + "/ostrel-desktop"};
    argv.insert(argv.end(), args.begin(), args.end());
    // No DISPLAY: a headless start must not need one.
    auto child = process::Child::spawn({.argv = argv,
                                        .environment = {"XDG_DATA_HOME=" + data_home.string(),
                                                        "HOME=" + data_home.string(), "PATH=/usr/bin:/bin"}});
    EXPECT_TRUE(child) << (child ? "" : child.error());
    return Program{std::move(*child)};
  }
};

TEST(SecondStart, AScheduledStartHandsOverToTheRunningInstanceAndExitsZero) {
  TempFolder home{"instance"};
  fs::path folder = home.path() / "app.ostrel.desktop";
  auto first = Program::start(home.path(), {"--overnight"});
  for (int i = 0; i < 200 && !fs::exists(folder / kHandOverSocketFile); ++i) ::usleep(25'000);
  ASSERT_TRUE(fs::exists(folder / kHandOverSocketFile)) << first.child.stderr_text();

  auto second = Program::start(home.path(), {"--overnight"});
  EXPECT_EQ(second.child.wait(process::Clock::now() + std::chrono::seconds(10)).value_or(-1), 0);
  // A plain second start hands over too, as a reopen.
  auto third = Program::start(home.path(), {});
  EXPECT_EQ(third.child.wait(process::Clock::now() + std::chrono::seconds(10)).value_or(-1), 0);

  ::kill(first.child.pid(), SIGTERM);
  EXPECT_EQ(first.child.wait(process::Clock::now() + std::chrono::seconds(10)).value_or(-1), 0);
  EXPECT_NE(first.child.stderr_text().find("a scheduled overnight run was requested"), std::string::npos)
      << first.child.stderr_text();
  EXPECT_FALSE(fs::exists(folder / kHandOverSocketFile));
}

}  // namespace
}  // namespace ostrel::app
