// The sign-in launcher on disk and the desktop terminal that opens it.
#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/assistant/runtime_install/runtime_setup_command.h"
#include "desktop/assistant/runtime_install/terminal_emulator.h"
#include "testing/fake_runtimes.h"
#include "testing/temp_folder.h"

namespace ostrel::runtime_install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SetupLauncher, IsPrivateAndReplacedWhole) {
  testing::TempFolder data("setup");
  auto first = write_launcher(data.path(), "claude", "#!/bin/sh\nexec first\n");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, data.path() / "runtime-setup" / "claude.command");
  EXPECT_EQ(mode_of(data.path() / "runtime-setup"), 0700u);
  EXPECT_EQ(mode_of(*first), 0700u);

  fs::permissions(data.path() / "runtime-setup", fs::perms::all);  // loosened by someone: protected again
  auto second = write_launcher(data.path(), "claude", "#!/bin/sh\nexec second\n");
  ASSERT_TRUE(second);
  EXPECT_EQ(read(*second), "#!/bin/sh\nexec second\n");
  EXPECT_EQ(mode_of(data.path() / "runtime-setup"), 0700u);
  ASSERT_TRUE(write_launcher(data.path(), "codex", "x"));
  // No temporary file stays behind.
  EXPECT_EQ(names_in(data.path() / "runtime-setup"), (std::vector<std::string>{"claude.command", "codex.command"}));
}

TEST(SetupLauncher, RefusesAFolderThatIsALinkOrNoFolder) {
  testing::TempFolder data("setup");
  fs::create_directories(data.path() / "elsewhere");
  fs::create_directory_symlink(data.path() / "elsewhere", data.path() / "runtime-setup");
  EXPECT_EQ(write_launcher(data.path(), "claude", "x").error(), kSetupFolderLinkText);
  EXPECT_TRUE(fs::is_empty(data.path() / "elsewhere"));

  testing::TempFolder plain("setup");
  std::ofstream(plain.path() / "runtime-setup") << "a file";
  EXPECT_EQ(write_launcher(plain.path(), "claude", "x").error(), kSetupFolderCreateText);
  std::ofstream(plain.path() / "data") << "a file";
  EXPECT_EQ(write_launcher(plain.path() / "data", "claude", "x").error(), kSetupFolderCreateText);
}

TEST(TerminalEmulator, HandsTheLauncherOverAndReturns) {
  testing::TempFolder folder("terminal");
  fs::path calls = folder.path() / "calls";
  // The stand-in terminal notes its arguments, then stays open a while as a
  // real window would.
  auto terminal = testing::FakeRuntimes::program(
      folder.path(), "terminal", "printf '%s\\n' \"$@\" > '" + calls.string() + ".part'; mv '" + calls.string() +
                                     ".part' '" + calls.string() + "'; exec /bin/sleep 3");
  fs::path launcher = folder.path() / "claude.command";
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(TerminalEmulator(terminal).open(launcher));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  for (int i = 0; i < 300 && !fs::exists(calls); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read(calls), "-e\n" + launcher.string() + "\n");

  EXPECT_FALSE(TerminalEmulator(folder.path() / "missing").open(launcher));
}

}  // namespace
}  // namespace ostrel::runtime_install
