// The clipboard snapshot and restore of Ostrel it on X11, for a 20 MiB
// target that xclip holds, beside one `xclip -o` of the same target in the
// same run (the bare floor: one read of the selection). Needs a display:
//   xvfb-run -a build/bench/clipboard_bench
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "native/input_x11/x11_input_bridge.h"

namespace {

constexpr std::size_t kTargetBytes = 20u * 1024 * 1024;
constexpr int kRounds = 3;
constexpr char kTarget[] = "application/octet-stream";

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::puts("clipboard_bench needs a display (run it under xvfb-run -a)");
    return 0;
  }
  auto bridge = ostrel::computer_input::make_x11_input_bridge();
  if (!bridge) {
    std::puts("clipboard_bench needs an X11 display");
    return 0;
  }
  const auto folder = std::filesystem::temp_directory_path() / ("clipboard-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "target.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1024 * 1024, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
    for (std::size_t i = 0; i < kTargetBytes / block.size(); ++i) out << block;
  }
  const std::string hold = std::string("xclip -selection clipboard -t ") + kTarget + " -i " + file.string();
  const std::string read = std::string("xclip -selection clipboard -t ") + kTarget + " -o > " + (folder / "out.bin").string();

  double floor_ms = 0, ours_ms = 0;
  bool restored_whole = true;
  std::thread work([&] {
    for (int round = 0; round < kRounds; ++round) {
      if (!run(hold)) break;
      auto start = std::chrono::steady_clock::now();
      run(read);
      floor_ms += milliseconds_since(start);
      start = std::chrono::steady_clock::now();
      auto snapshot = bridge->pasteboard_snapshot();
      bridge->pasteboard_restore(std::move(snapshot));
      ours_ms += milliseconds_since(start);
      run(read);
      restored_whole = restored_whole && std::filesystem::file_size(folder / "out.bin") == kTargetBytes;
    }
    g_idle_add([](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  });
  gtk_main();
  work.join();
  std::filesystem::remove_all(folder);
  std::printf("20 MiB clipboard target, %d rounds\n", kRounds);
  std::printf("  one xclip -o (floor):       %8.1f ms\n", floor_ms / kRounds);
  std::printf("  snapshot + restore (ours):  %8.1f ms  (%.2fx the floor; goal <= 2x)\n", ours_ms / kRounds,
              floor_ms > 0 ? ours_ms / floor_ms : 0.0);
  std::printf("  restored target read back whole: %s\n", restored_whole ? "yes" : "NO");
  return restored_whole ? 0 : 1;
}
