#include "desktop/assistant/agent/workspace.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace ostrel::ostrel_workspace {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(Workspace, CreatesPrivateFoldersNamedByTheOwnersBytes) {
  testing::TempFolder home("workspace");
  auto folder = prepare(home.path(), "ab/../\xC3\xA9");
  ASSERT_TRUE(folder) << folder.error();
  fs::path expected = home.path() / ".ostrel" / "workspaces" / "61622f2e2e2fc3a9" / "Ostrel";
  EXPECT_EQ(*folder, expected);
  for (fs::path p = expected; p != home.path(); p = p.parent_path()) EXPECT_EQ(mode_of(p), 0700u) << p;

  // A second call accepts the folders and makes them private again.
  fs::permissions(home.path() / ".ostrel" / "workspaces", fs::perms::owner_all | fs::perms::group_read);
  EXPECT_EQ(prepare(home.path(), "ab/../\xC3\xA9"), expected);
  EXPECT_EQ(mode_of(home.path() / ".ostrel" / "workspaces"), 0700u);
}

TEST(Workspace, RefusesUnusableOwnersHomesAndFolders) {
  testing::TempFolder home("workspace");
  EXPECT_EQ(prepare(home.path(), ""), std::unexpected(std::string(kUnavailableText)));
  EXPECT_EQ(prepare(home.path(), std::string(1'025, 'o')), std::unexpected(std::string(kUnavailableText)));
  // 1,024 bytes pass the owner check, but their 2,048 hexadecimal digits are
  // more than the system allows in one name.
  EXPECT_EQ(prepare(home.path(), std::string(1'024, 'o')), std::unexpected(std::string(kCannotPrepareText)));
  EXPECT_EQ(prepare("relative/home", "owner"), std::unexpected(std::string(kUnavailableText)));
  EXPECT_EQ(prepare(home.path() / "missing", "owner"), std::unexpected(std::string(kCannotPrepareText)));

  testing::TempFolder linked("workspace");
  testing::TempFolder elsewhere("workspace");
  fs::create_directory_symlink(elsewhere.path(), linked.path() / ".ostrel");
  EXPECT_EQ(prepare(linked.path(), "owner"), std::unexpected(std::string(kNotRealFolderText)));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  testing::TempFolder with_file("workspace");
  fs::create_directories(with_file.path() / ".ostrel");
  std::ofstream(with_file.path() / ".ostrel" / "workspaces") << "not a folder";
  EXPECT_EQ(prepare(with_file.path(), "owner"), std::unexpected(std::string(kNotRealFolderText)));
}

}  // namespace
}  // namespace ostrel::ostrel_workspace
