#include "testing/stuck_process.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <signal.h>

namespace ostrel::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kDebugger[] = "/usr/bin/gdb";
constexpr std::size_t kStackLimit = 256 * 1024;

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string whole(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The thread's state letter from its stat line (after the name's bracket).
std::string state_of(const fs::path& task) {
  std::string stat = first_line(task / "stat");
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? "?" : stat.substr(close + 2, 1);
}

std::string kernel_view(pid_t pid) {
  std::ostringstream out;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    out << "thread " << task.path().filename().string() << " (" << first_line(task.path() / "comm")
        << ") state " << state_of(task.path()) << " wchan " << first_line(task.path() / "wchan") << "\n";
    std::string stack = whole(task.path() / "stack");
    if (!stack.empty()) out << stack;
  }
  if (ec) out << "the threads of " << pid << " cannot be read: " << ec.message() << "\n";
  return out.str();
}

std::string debugger_view(pid_t pid) {
  if (!fs::exists(kDebugger)) return "(no gdb: no user stacks)\n";
  auto gdb = process::Child::spawn({.argv = {kDebugger, "-nx", "-batch", "-p", std::to_string(pid), "-ex",
                                             "set pagination off", "-ex", "thread apply all bt"},
                                    .environment = {"PATH=/usr/bin:/bin"},
                                    .discard_stderr = true});
  if (!gdb) return "(gdb cannot start: " + gdb.error() + ")\n";
  auto read = gdb->read_to_end(kStackLimit, process::Clock::now() + 90s);
  (void)gdb->wait(process::Clock::now() + 10s);
  if (read.status != process::OutputStatus::Complete) return "(gdb gave no whole answer)\n";
  return std::string(read.output.text());
}

}  // namespace

std::string where_stuck(pid_t pid) {
  return "--- process " + std::to_string(pid) + ", kernel view ---\n" + kernel_view(pid) + "--- stacks ---\n" +
         debugger_view(pid);
}

std::string describe_and_end(process::Child& child) {
  std::string described = where_stuck(child.pid());
  // Killed by hand, so that the wait reads what is left in the pipes.
  ::kill(child.pid(), SIGKILL);
  (void)child.wait(process::Clock::now() + 10s);
  return described;
}

std::expected<int, std::string> wait_or_describe(process::Child& child, process::Clock::time_point deadline) {
  auto ended = child.wait_until(deadline);
  if (!ended) return std::unexpected(ended.error());
  if (ended->has_value()) return **ended;
  return std::unexpected("the program did not end in time\n" + describe_and_end(child));
}

}  // namespace ostrel::testing
