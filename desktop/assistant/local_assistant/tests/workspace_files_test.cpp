// The interface's file commands: the one-level tree and its order, text and
// base64 reads and saves.
#include "desktop/assistant/local_assistant/workspace_files.h"

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <sys/stat.h>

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

// A pipe with no writer, a device that never ends and a file too large to
// hold are refused at once, before anything is read.
TEST(FileContent, OpensOnlyRegularFilesWithinTheLimit) {
  ostrel::testing::TempFolder folder("file-kinds");
  const fs::path root = folder.path();
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  {
    std::ofstream huge(root / "huge");
  }
  fs::resize_file(root / "huge", kMaxOpenBytes + 1);  // sparse: no disk used
  {
    std::ofstream edge(root / "edge");
  }
  fs::resize_file(root / "edge", kMaxOpenBytes);
  auto reads = std::async(std::launch::async, [&] {
    std::vector<std::string> out;
    for (const char* path : {"pipe", "/dev/zero", "huge"}) {
      const std::string where = path[0] == '/' ? path : (root / path).string();
      auto text = read_file_content(where);
      auto image = read_image_base64(where);
      out.push_back(text ? "read" : text.error());
      out.push_back(image ? "read" : image.error());
    }
    return out;
  });
  if (reads.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let a read stuck on the pipe go before failing.
    std::ofstream(root / "pipe") << "x";
    FAIL() << "a read waited on a pipe or a device";
  }
  EXPECT_EQ(reads.get(), (std::vector<std::string>{kNotARegularFileText, kNotARegularFileText, kNotARegularFileText,
                                                   kNotARegularFileText, kFileTooLargeText, kFileTooLargeText}));
  EXPECT_EQ(read_image_base64((root / "edge").string()).value_or("").size(), (kMaxOpenBytes + 2) / 3 * 4);
  EXPECT_EQ(read_file_content(root.string()).error(), "Is a directory (os error 21)");
}

TEST(FileTree, TheLastNameOfAPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b", "b"}, {"/a/b/", "b"}, {"/a/b/.", "b"}, {"a", "a"}, {"/a/b/..", ""}, {"..", ""},
      {"/", ""},     {".", ""},      {"./", ""},      {"", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(last_name(path), name) << path;
}

}  // namespace
}  // namespace ostrel::local_assistant
