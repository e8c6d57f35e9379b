#include "desktop/sources/instagram/folders.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/sources/instagram/tests/instagram_app.h"
#include "desktop/sources/instagram/worker_script.h"

namespace ostrel::instagram {
namespace {

namespace fs = std::filesystem;
using testing::InstagramApp;
using testing::mode_of;
using testing::read_file;

TEST(InstagramFolders, TheBaseAndAccountFoldersArePrivate) {
  InstagramApp t;
  fs::create_directories(t.data.path() / "data" / kBaseName);
  fs::permissions(t.data.path() / "data" / kBaseName, fs::perms(0755));
  auto root = account_root(t.app, "owner-1");
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(mode_of(t.data.path() / "data" / kBaseName), 0700u);
  EXPECT_EQ(mode_of(*root), 0700u);
  EXPECT_EQ(root->filename(), crypto::sha256_hex("owner-1"));
  EXPECT_TRUE(session_store(t.app)->bound(*root));
}

TEST(InstagramFolders, WithoutADataFolderThereIsNoStorage) {
  ostrel::testing::FakeShell shell;
  auto core = std::make_shared<app::AppCore>(shell, app::AppOptions{});
  ostrel::testing::register_program_states(core->states);
  EXPECT_EQ(testing::error_of(base(app::AppHandle(core))), kStorageUnavailableText);
  core->shut_down();
}

TEST(InstagramFolders, PrivateFilesAreCreatedOwnerOnlyAndTheScriptIsTheCarriedOne) {
  InstagramApp t;
  auto folder = base(t.app).value();
  ASSERT_TRUE(write_private(folder / "flag", "1"));
  EXPECT_EQ(mode_of(folder / "flag"), 0600u);
  auto script = write_script(folder);
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, folder / kScriptName);
  EXPECT_EQ(read_file(*script), worker_script());
  EXPECT_EQ(mode_of(*script), 0600u);
  EXPECT_EQ(read_file(folder / kModuleName), worker_module());
  EXPECT_EQ(mode_of(folder / kModuleName), 0600u);
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_FALSE(entry.path().extension() == ".tmp") << "no temporary file is left";
  }
  EXPECT_EQ(testing::error_of(write_private(folder / "missing" / "flag", "1")), kSaveFailedText);
}

TEST(InstagramFolders, PythonAndGitMustBothBeInTheCandidateFolders) {
  InstagramApp t;
  const fs::path one = t.data.path() / "one", two = t.data.path() / "two";
  fs::create_directories(one);
  fs::create_directories(two);
  testing::write_file(two / "python3", "");
  t.state().tool_folders = std::vector<fs::path>{one, two};
  EXPECT_EQ(testing::error_of(python(t.app)), kNeedsToolsText);
  testing::write_file(one / "git", "");
  EXPECT_EQ(python(t.app).value(), two / "python3");
  // The program's own search reaches the system's tools through the
  // developer folder, which names the root folder here.
  EXPECT_EQ(tool_folders(fs::path("/")), (std::vector<fs::path>{"/usr/local/bin", "/usr/bin"}));
}

TEST(InstagramFolders, TheChildSeesOnlyTheFixedVariables) {
  testing::ScopedVariable home("HOME", "/home/owner");
  testing::ScopedVariable secret("OSTREL_SECRET_FOR_TEST", "x");
  testing::ScopedVariable tmpdir("TMPDIR", nullptr);
  auto c = command("/usr/bin/python3");
  EXPECT_EQ(c.program, "/usr/bin/python3");
  EXPECT_TRUE(c.args.empty());
  ASSERT_GE(c.environment.size(), 3u);
  EXPECT_EQ(c.environment[0], "PATH=/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(c.environment[1], "PYTHONUNBUFFERED=1");
  EXPECT_EQ(c.environment[2], "HOME=/home/owner");
  for (const auto& entry : c.environment) {
    EXPECT_EQ(entry.find("OSTREL_SECRET_FOR_TEST"), std::string::npos);
    EXPECT_EQ(entry.find("TMPDIR"), std::string::npos);
  }
  testing::ScopedVariable no_home("HOME", nullptr);
  for (const auto& entry : command("/usr/bin/python3").environment) EXPECT_NE(entry.rfind("HOME=", 0), 0u);
}

}  // namespace
}  // namespace ostrel::instagram
