// The search list every runtime gets as its PATH, finding programs on it,
// and the developer-tools guard.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/process.h"
#include "runtime-connections/developer_tools.h"
#include "runtime-connections/search_paths.h"
#include "testing/fake_runtimes.h"

namespace ostrel::runtimes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeRuntimes;

std::vector<std::string> texts(const Folders& folders) {
  std::vector<std::string> out;
  for (const auto& f : folders) out.push_back(f.string());
  return out;
}

TEST(SearchPaths, FoldersInOrderNeverDeduplicated) {
  FakeRuntimes m;
  fs::path managed = m.root() / "assistant-runtime";
  std::string home = m.home().string();
  Environment e{"/usr/local/bin:/usr/bin:/bin", m.home(), std::nullopt, std::nullopt};
  const std::vector<std::string> plain = {"/usr/local/bin", "/usr/bin", "/bin", home + "/.local/bin",
                                          home + "/.cargo/bin", home + "/.bun/bin", home + "/.npm-global/bin",
                                          "/usr/local/bin", "/usr/bin"};
  EXPECT_EQ(texts(search_paths(e)), plain);

  // A managed root without its Node.js in place adds nothing.
  e.managed_root = managed;
  EXPECT_EQ(texts(search_paths(e)), plain);

  testing::FakeRuntimes::managed_node(managed);
  e.guard = m.root() / "guard";
  std::vector<std::string> full = {(managed / "bin").string(), "/usr/local/bin", e.guard->string()};
  full.insert(full.end(), plain.begin() + 1, plain.end());
  EXPECT_EQ(texts(search_paths(e)), full);

  // A guard takes part only with a managed root.
  e.managed_root.reset();
  EXPECT_EQ(texts(search_paths(e)), plain);

  EXPECT_EQ(texts(search_paths(Environment{})), (std::vector<std::string>{"/usr/local/bin", "/usr/bin"}));
  // An empty or relative entry names a folder only from where a child
  // stands: each is left out.
  EXPECT_EQ(texts(search_paths(Environment{"./bin::/a:bin:/b:", std::nullopt, std::nullopt, std::nullopt})),
            (std::vector<std::string>{"/a", "/b", "/usr/local/bin", "/usr/bin"}));
}

TEST(SearchPaths, ResolveTakesTheFirstExecutableFile) {
  FakeRuntimes m;
  fs::path first = m.root() / "first", second = m.root() / "second", third = m.root() / "third";
  fs::create_directories(first);
  std::ofstream(first / "tool") << "not executable";
  fs::create_directories(second / "tool");  // a folder, even with execute bits, is no program
  auto real = FakeRuntimes::program(m.root() / "elsewhere", "real", "exit 0");
  fs::create_directories(third);
  fs::create_symlink(real, third / "tool");
  EXPECT_EQ(resolve("tool", {first, second, third}), third / "tool");  // the link as found, not made canonical
  EXPECT_FALSE(resolve("tool", {first, second}));
  EXPECT_FALSE(resolve("tool", {}));
  EXPECT_FALSE(join_path({"/a:b"}));
  EXPECT_EQ(*join_path({"/a", "/b"}), "/a:/b");
  EXPECT_EQ(*join_path({}), "");
}

TEST(DeveloperTools, TheGuardGoesBeforeTheFirstUsrBinOnly) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"/a", "/usr/bin", "/b", "/usr/bin"}, {"/a", "/G", "/usr/bin", "/b", "/usr/bin"}},
      {{"/usr/bin/"}, {"/G", "/usr/bin/"}},
      {{"/usr//bin"}, {"/G", "/usr//bin"}},
      {{"/usr/bin/x", "usr/bin", "/usr"}, {"/usr/bin/x", "usr/bin", "/usr"}},
      {{}, {}},
  };
  for (const auto& [before, after] : cases) {
    Folders folders(before.begin(), before.end());
    developer_tools::insert_guard(folders, "/G");
    EXPECT_EQ(texts(folders), after);
  }
}

TEST(DeveloperTools, ThisPlatformHasItsToolsSoNoGuardIsNeeded) {
  EXPECT_EQ(developer_tools::developer_dir(), fs::path("/"));
  // Without a managed root nothing is worked out at all.
  EXPECT_FALSE(developer_tools::guard_dir());
  EXPECT_EQ(developer_tools::tool_names().size(), 35u);
  EXPECT_EQ(developer_tools::tool_names().front(), "git");
  EXPECT_EQ(developer_tools::tool_names().back(), "gcov");
}

TEST(DeveloperTools, GuardScriptsArePrivateAndFailWithoutTheTools) {
  FakeRuntimes m;
  fs::path folder = m.root() / "assistant-runtime" / "developer-tools-guard";
  ASSERT_TRUE(developer_tools::write_guard(folder));
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (auto name : developer_tools::tool_names()) {
    ASSERT_EQ(::stat((folder / std::string(name)).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << name;
  }
  EXPECT_EQ(developer_tools::guard_script("git"),
            "#!/bin/sh\n"
            "# Ostrel: /usr/bin/git offers to install Apple's developer tools when they are missing.\n"
            "if /usr/bin/xcode-select -p >/dev/null 2>&1; then exec /usr/bin/git \"$@\"; fi\n"
            "echo \"git: Apple's command line developer tools are not installed on this computer\" >&2\n"
            "exit 127\n");
  // Here there is no xcode-select, so the guard refuses at once.
  auto child = process::Child::spawn({.argv = {(folder / "git").string(), "status"}});
  ASSERT_TRUE(child);
  EXPECT_EQ(*child->wait(process::Clock::now() + 5s), 127);
  EXPECT_EQ(child->stderr_text(), "git: Apple's command line developer tools are not installed on this computer\n");
  // A folder that cannot be made is the error.
  std::ofstream(m.root() / "file") << "x";
  EXPECT_FALSE(developer_tools::write_guard(m.root() / "file" / "guard"));
}

}  // namespace
}  // namespace ostrel::runtimes
