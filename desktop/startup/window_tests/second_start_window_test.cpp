// A start of the built program while another copy holds its home, on a
// private X server and session bus, as the desktop entry starts it (no
// arguments): beside a copy that is still ending (a holder of the instance
// lock whose hand-over socket is gone, as a copy that has closed it and
// waits for its work looks) it says that it waits, and comes up only once
// that copy has ended; a start just after a running copy was quit waits for
// that copy's end the same way; beside a running copy it hands over and
// ends. Never do two copies run on one home: the hand-over socket, which a
// copy opens once set up, is never there while the other copy lives.
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/process.h"
#include "core/sanitizer_slowdown.h"
#include "desktop/startup/single_instance.h"
#include "testing/bin_dir.h"
#include "testing/temp_folder.h"

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a copy may take to come up, or to end, on a loaded machine (as
// many times longer in the sanitizer trees as their programs are slower).
constexpr auto kUpWithin = 90s * kSanitizerSlowdown;
constexpr auto kEndWithin = 20s * kSanitizerSlowdown;
// How long the stand-in ending copy holds the lock.
constexpr int kEndingSeconds = 4;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A home of its own for the program: HOME and the XDG folders under `root`.
struct Home {
  ostrel::testing::TempFolder root{"second-start"};
  fs::path data() const { return root.path() / "data" / kIdentifierFolder; }
  static constexpr char kIdentifierFolder[] = "app.ostrel.desktop";

  // The built program, started as the desktop entry starts it, with the
  // display and session bus of the test.
  process::Child start() const {
    std::vector<std::string> environment;
    for (const auto& entry : process::current_environment()) {
      if (entry.starts_with("HOME=") || entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("XDG_CONFIG_HOME=") ||
          entry.starts_with("XDG_CACHE_HOME=")) {
        continue;
      }
      environment.push_back(entry);
    }
    for (const char* folder : {"home", "data", "config", "cache"}) fs::create_directories(root.path() / folder);
    environment.push_back("HOME=" + (root.path() / "home").string());
    environment.push_back("XDG_DATA_HOME=" + (root.path() / "data").string());
    environment.push_back("XDG_CONFIG_HOME=" + (root.path() / "config").string());
    environment.push_back("XDG_CACHE_HOME=" + (root.path() / "cache").string());
    auto child = process::Child::spawn({.argv = {(ostrel::testing::bin_dir() / "ostrel-desktop").string()},
                                        .environment = environment,
                                        .discard_stdout = true});
    if (!child) throw std::runtime_error(child.error());
    return std::move(*child);
  }
  // The process listening on the home's hand-over socket; none when no
  // process does.
  std::optional<pid_t> listener() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (data() / kHandOverSocketFile).string();
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<pid_t> pid;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
      pid = peer.pid;
    }
    ::close(fd);
    return pid;
  }
};

// Whether `child` still runs, reading its output meanwhile.
bool running(process::Child& child) {
  auto ended = child.wait_until(process::Clock::now() + 25ms);
  return ended && !*ended;
}

// Waits for `child` to listen on its home's socket; false when it ended first
// or did not within the wait.
bool comes_up(const Home& home, process::Child& child) {
  auto deadline = Clock::now() + kUpWithin;
  while (Clock::now() < deadline) {
    if (!running(child)) return false;
    if (home.listener() == child.pid()) return true;
  }
  return false;
}

// Sends `signal` to `child` while it has not been reaped (a reaped child
// has no pid, and -1 would name every process).
void send(process::Child& child, int signal) {
  if (child.pid() > 0) ::kill(child.pid(), signal);
}

// Quits `child` as SIGTERM does; its exit status.
int quit(process::Child& child) {
  send(child, SIGTERM);
  return child.wait(process::Clock::now() + kEndWithin).value_or(-1);
}

enum class Before { StillEnding, JustQuit, Running };

struct StartCase {
  const char* name;
  Before before;
};

TEST(SecondStart, WaitsForACopyThatEndsAndHandsOverToARunningOne) {
  const StartCase cases[] = {
      {"a copy still ending", Before::StillEnding},
      {"a running copy just quit", Before::JustQuit},
      {"a running copy", Before::Running},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    std::optional<process::Child> first;
    if (c.before == Before::StillEnding) {
      fs::create_directories(home.data());
      fs::permissions(home.data(), fs::perms::owner_all);
      auto holder = process::Child::spawn(
          {.argv = {"/usr/bin/flock", (home.data() / kInstanceLockFile).string(), "/bin/sleep",
                    std::to_string(kEndingSeconds)}});
      ASSERT_TRUE(holder) << holder.error();
      first = std::move(*holder);
      // Until the holder has the lock (a look that takes it lets go at once).
      auto locked_by = Clock::now() + 10s;
      for (auto look = try_lock_instance(home.data()); look.outcome != LockOutcome::HeldElsewhere;
           look = try_lock_instance(home.data())) {
        if (look.fd >= 0) ::close(look.fd);
        ASSERT_LT(Clock::now(), locked_by) << "the holder never took the lock";
        std::this_thread::sleep_for(20ms);
      }
    } else {
      first = home.start();
      ASSERT_TRUE(comes_up(home, *first)) << first->stderr_text();
    }
    if (c.before == Before::JustQuit) {
      send(*first, SIGTERM);
      // The quit has reached the first copy's loop.
      std::this_thread::sleep_for(200ms);
    }

    auto second = home.start();
    if (c.before == Before::Running) {
      EXPECT_EQ(second.wait(process::Clock::now() + kEndWithin).value_or(-1), 0) << second.stderr_text();
      EXPECT_FALSE(has(second.stderr_text(), kWaitingForEndText)) << second.stderr_text();
      EXPECT_TRUE(running(*first)) << "the running copy ended: " << first->stderr_text();
      EXPECT_EQ(quit(*first), 0) << first->stderr_text();
      continue;
    }
    // The second copy comes up only after the first has ended: it never
    // listens while the first still runs.
    auto deadline = Clock::now() + kUpWithin;
    bool beside = false, up = false;
    while (Clock::now() < deadline && !up && running(second)) {
      up = home.listener() == second.pid();
      beside = beside || (up && running(*first));
    }
    EXPECT_FALSE(beside) << "the second copy came up beside the first:\n" << second.stderr_text();
    EXPECT_TRUE(up) << "the second copy never came up:\n" << second.stderr_text();
    if (c.before == Before::StillEnding) {
      EXPECT_TRUE(has(second.stderr_text(), kWaitingForEndText)) << second.stderr_text();
    }
    EXPECT_EQ(first->wait(process::Clock::now() + kEndWithin).value_or(-1), 0) << first->stderr_text();
    EXPECT_EQ(quit(second), 0) << second.stderr_text();
  }
}

}  // namespace
}  // namespace ostrel::app
