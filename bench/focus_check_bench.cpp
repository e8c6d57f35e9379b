// The password-field check of Ostrel it on X11 with the accessibility bus:
// the check with a text entry in front, first on an otherwise empty desktop
// (the baseline, in the same run), then with a second app holding a window
// of 10,000 labels. The goal: within 2x of the baseline. Needs a display and
// a session bus; it starts its own accessibility bus, window manager and
// fixture apps (ostrel-entry-fixture beside the program in build/bin/):
//   xvfb-run -a dbus-run-session -- build/bench/focus_check_bench
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/figures.h"
#include "core/process.h"
#include "native/input_x11/x11_input_bridge.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::process::Child;

constexpr int kRounds = 15;
constexpr char kCrowd[] = "10000";

std::string read_text(const fs::path& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool eventually(const std::function<bool()>& probe, std::chrono::seconds within = 60s) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!probe()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::optional<Child> start(std::vector<std::string> argv, bool with_bridge = false) {
  std::vector<std::string> environment;
  for (auto& entry : ostrel::process::current_environment()) {
    if (!with_bridge || !entry.starts_with("NO_AT_BRIDGE=")) environment.push_back(entry);
  }
  auto child = Child::spawn({.argv = std::move(argv), .environment = std::move(environment), .new_process_group = true,
                             .discard_stderr = true, .discard_stdout = true});
  if (!child) return std::nullopt;
  return std::move(*child);
}

std::string shell_out(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// The median time of one check with the entry fixture in front.
std::optional<double> measure(ostrel::computer_input::InputBridge& bridge, const Child& front) {
  const std::string pid = std::to_string(front.pid()) + "\n";
  if (!eventually([&] {
        if (shell_out("xdotool getactivewindow getwindowpid 2>/dev/null") == pid) return true;
        shell_out("xdotool search --name '^Ostrel entry fixture$' windowactivate 2>/dev/null");
        return false;
      })) {
    return std::nullopt;
  }
  if (!eventually([&] { return !bridge.focused_is_secure(); })) return std::nullopt;
  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) {
    const auto began = std::chrono::steady_clock::now();
    if (bridge.focused_is_secure()) return std::nullopt;
    times.push_back(ostrel::bench::ms_since(began));
  }
  return ostrel::bench::median(times);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    std::puts("focus_check_bench needs a session bus (run it under dbus-run-session)");
    return 0;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::puts("focus_check_bench needs a display (run it under xvfb-run -a)");
    return 0;
  }
  auto bridge = ostrel::computer_input::make_x11_input_bridge();
  if (!bridge) {
    std::puts("focus_check_bench needs an X11 display");
    return 0;
  }
  const fs::path bin = fs::canonical(fs::path(argc > 0 ? argv[0] : ".")).parent_path().parent_path() / "bin";
  const fs::path fixture = bin / "ostrel-entry-fixture";
  if (!fs::exists(fixture)) {
    std::printf("focus_check_bench needs %s (build ostrel-entry-fixture)\n", fixture.c_str());
    return 0;
  }
  const fs::path folder = fs::temp_directory_path() / ("focus-check-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);

  auto bus = start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
  auto wm = start({"/usr/bin/openbox"});
  if (!bus || !wm || !eventually([] { return shell_out("gdbus call --session --dest org.a11y.Bus --object-path "
                                                       "/org/a11y/bus --method org.a11y.Bus.GetAddress 2>/dev/null")
                                              .starts_with("('"); })) {
    std::puts("focus_check_bench could not start the accessibility bus (at-spi2-core) or openbox");
    return 1;
  }
  auto entry = start({fixture.string(), (folder / "entry.log").string(), "text"}, true);
  std::optional<double> empty = entry ? measure(*bridge, *entry) : std::nullopt;
  auto crowd = start({fixture.string(), (folder / "crowd.log").string(), "crowd", kCrowd}, true);
  const bool crowded = crowd && eventually([&] { return read_text(folder / "crowd.log").find("crowd: ready") != std::string::npos; });
  std::optional<double> full = crowded ? measure(*bridge, *entry) : std::nullopt;

  for (auto* child : {&crowd, &entry, &wm, &bus}) {
    if (*child) (*child)->kill_group();
  }
  fs::remove_all(folder);
  if (!empty || !full) {
    std::puts("focus_check_bench: the check did not read the text entry's focus");
    return 1;
  }
  std::printf("password-field check, text entry in front (median of %d)\n", kRounds);
  std::printf("  empty desktop (baseline):        %8.2f ms\n", *empty);
  std::printf("  beside a window of %s labels: %8.2f ms  (%.2fx the baseline; goal: at most 2x)\n", kCrowd, *full,
              *full / *empty);
  return 0;
}
