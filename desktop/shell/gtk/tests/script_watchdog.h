// A time limit for a window test that does not run on the loop it guards.
// Its own thread waits on the steady clock; when the limit passes before the
// watchdog is dropped, it writes its account of the test (the step the
// script stands at) and the stack of every thread of the process, from gdb
// attached to it, straight to standard error, and ends the process with
// status 1, and the programs it started with it. A loop that no longer comes
// back to the script, or a shell that does not end once asked, so shows its
// cause in the test's log instead of running into CTest's limit with its
// last lines still in a buffer.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <sys/prctl.h>
#include <unistd.h>

#include "core/process.h"

namespace ostrel::gtk_shell {

class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;
  // `account` says where the test stands; it is called on the watchdog's
  // thread once the limit has passed.
  Watchdog(Clock::duration limit, std::function<std::string()> account)
      : deadline_(Clock::now() + limit), account_(std::move(account)), thread_([this] { watch(); }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      std::lock_guard guard(lock_);
      stopped_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // The limit from now on is `limit`, whatever it was.
  void restart(Clock::duration limit) {
    {
      std::lock_guard guard(lock_);
      deadline_ = Clock::now() + limit;
    }
    wake_.notify_all();
  }

 private:
  static constexpr char kDebugger[] = "/usr/bin/gdb";
  static constexpr char kTimeout[] = "/usr/bin/timeout";
  static constexpr auto kStacksLimit = std::chrono::seconds(180);

  void watch() {
    std::unique_lock guard(lock_);
    while (!stopped_) {
      if (Clock::now() >= deadline_) {
        guard.unlock();
        bark();
      }
      wake_.wait_until(guard, deadline_);
    }
  }

  // Never returns: the process ends here.
  [[noreturn]] void bark() {
    // The test's own lines first, unless the thread that holds standard
    // output is stuck inside it.
    if (ftrylockfile(stdout) == 0) {
      fflush_unlocked(stdout);
      funlockfile(stdout);
    }
    write_err("\nwatchdog: " + account_() + "; the stacks of every thread follow\n");
    write_err(stacks());
    write_err("watchdog: ending the test\n");
    ::fsync(STDERR_FILENO);
    end_children();
    ::_exit(1);
  }

  // The programs the test started (the account service, the web processes)
  // would outlive it and hold the machine.
  static void end_children() {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
      std::ifstream children(task.path() / "children");
      for (pid_t child; children >> child;) ::kill(child, SIGKILL);
    }
  }

  static void write_err(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // gdb's account of every thread of this process. gdb stops every thread
  // while it is attached, this one among them: it writes into a file rather
  // than a pipe that no one could read meanwhile, and timeout(1), a process
  // of its own, bounds it.
  static std::string stacks() {
    if (::access(kDebugger, X_OK) != 0) return "watchdog: no stacks: " + std::string(kDebugger) + " is missing\n";
    char path[] = "/tmp/ostrel-watchdog-XXXXXX";
    int file = ::mkstemp(path);
    if (file < 0) return "watchdog: no stacks: no file for gdb's output\n";
    ::close(file);
    // Where Yama limits tracing to a process's ancestors, gdb is not one.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    process::SpawnOptions options;
    options.argv = {kTimeout, "-k", "10", std::to_string(kStacksLimit.count()), kDebugger, "-batch", "-nx",
                    "-p", std::to_string(::getpid()), "-ex", std::string("set logging file ") + path,
                    "-ex", "set logging overwrite on", "-ex", "set logging redirect on",
                    "-ex", "set logging enabled on", "-ex", "thread apply all bt"};
    options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    options.discard_stdout = true;
    options.discard_stderr = true;
    std::string text;
    if (auto gdb = process::Child::spawn(options); !gdb) {
      text = "watchdog: no stacks: gdb did not start: " + gdb.error() + "\n";
    } else if (auto status = gdb->wait(process::Clock::now() + kStacksLimit + kStacksLimit); !status || *status != 0) {
      text = "watchdog: gdb did not finish in time, or failed\n";
    }
    std::ifstream in(path);
    text = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) + text;
    ::unlink(path);
    return text;
  }

  std::mutex lock_;
  std::condition_variable wake_;
  Clock::time_point deadline_;
  bool stopped_ = false;
  std::function<std::string()> account_;
  std::thread thread_;
};

}  // namespace ostrel::gtk_shell
