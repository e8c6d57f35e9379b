// The interface's file commands: the one-level tree and its order, text and
// base64 reads and saves.
#include "desktop/assistant/local_assistant/workspace_files.h"

#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace ostrel::local_assistant {
namespace {

namespace fs = std::filesystem;
using json::Json;

TEST(FileTree, ListsOneLevelFoldersFirstByLowerCaseNameWithoutHiddenEntries) {
  ostrel::testing::TempFolder folder("file-tree");
  const fs::path root = folder.path();
  for (const char* file : {"b.txt", "a.txt", ".hidden"}) std::ofstream(root / file) << "x";
  for (const char* dir : {"Z", "A", ".git"}) fs::create_directory(root / dir);
  std::ofstream(root / "A" / "deep.txt") << "x";

  auto tree = get_file_tree(root.string() + "/");
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ((*tree)["name"], root.filename().string());
  EXPECT_EQ((*tree)["is_dir"], true);
  std::vector<std::string> names, paths;
  for (const auto& c : (*tree)["children"]) {
    names.push_back(c["name"]);
    paths.push_back(c["path"]);
    EXPECT_TRUE(c["children"].is_null());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A", "Z", "a.txt", "b.txt"}));
  EXPECT_EQ(paths[0], root.string() + "/A") << "one separator";

  auto file = get_file_tree((root / "a.txt").string());
  EXPECT_EQ(*file, (Json{{"name", "a.txt"}, {"path", (root / "a.txt").string()}, {"is_dir", true}, {"children", Json::array()}}));
  EXPECT_EQ(get_file_tree((root / "missing").string()).error(), kPathMissingText);
}

TEST(FileContent, ReadsTextOrBase64AndSavesWithoutMakingFolders) {
  ostrel::testing::TempFolder folder("file-content");
  const fs::path root = folder.path();
  std::ofstream(root / "bin", std::ios::binary) << std::string("\xff\x00\x01", 3);
  std::ofstream(root / "one", std::ios::binary) << "a";
  EXPECT_EQ(read_file_content((root / "bin").string()).error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_image_base64((root / "bin").string()).value(), "/wAB");
  EXPECT_EQ(read_image_base64((root / "one").string()).value(), "YQ==");
  EXPECT_EQ(read_file_content((root / "nope").string()).error(), "No such file or directory (os error 2)");

  ASSERT_TRUE(save_file_content((root / "t.txt").string(), "hello"));
  EXPECT_EQ(read_file_content((root / "t.txt").string()).value(), "hello");
  EXPECT_EQ(save_file_content((root / "no" / "t.txt").string(), "x").error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(root / "no"));
}

}  // namespace
}  // namespace ostrel::local_assistant
