// Cutting files into windows of lines, and the kinds of file indexed.
#include "desktop/assistant/folder_index/chunking.h"

#include <gtest/gtest.h>

namespace ostrel::folder_index {
namespace {

std::string lines(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

TEST(Chunking, CutsWindowsOfFiftyLinesEveryForty) {
  struct Case { int lines; std::vector<std::pair<int, int>> windows; };
  const Case cases[] = {
      {50, {{1, 50}}}, {51, {{1, 50}, {41, 51}}}, {90, {{1, 50}, {41, 90}}}, {91, {{1, 50}, {41, 90}, {81, 91}}}};
  for (const auto& c : cases) {
    auto chunks = chunk_file("f.txt", lines(c.lines));
    std::vector<std::pair<int, int>> windows;
    for (const auto& k : chunks) windows.emplace_back(k.start_line, k.end_line);
    EXPECT_EQ(windows, c.windows) << c.lines;
    EXPECT_EQ(chunks.back().content.substr(chunks.back().content.rfind('\n') + 1), "line " + std::to_string(c.lines));
  }
}

TEST(Chunking, EndsLinesAtLineFeedsWithTheirCarriageReturns) {
  auto crlf = chunk_file("p", "a\r\nb\r\n");
  ASSERT_EQ(crlf.size(), 1u);
  EXPECT_EQ(crlf[0].content, "a\nb");
  EXPECT_EQ(crlf[0].end_line, 2u);
  EXPECT_EQ(chunk_file("p", "a\rb")[0].content, "a\rb");
  auto one = chunk_file("p", "\n");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].content, "");
  EXPECT_EQ(one[0].end_line, 1u);
  EXPECT_TRUE(chunk_file("p", "").empty());
}

TEST(Chunking, KnowsTwentyNineExtensionsInAsciiLowerCase) {
  auto extensions = get_indexable_extensions();
  ASSERT_EQ(extensions.size(), 29u);
  EXPECT_EQ(extensions.front(), ".c");
  EXPECT_EQ(extensions.back(), ".yml");
  const std::pair<const char*, FileKind> kinds[] = {
      {"NOTES.MD", FileKind::Text}, {"a.pdf", FileKind::Pdf}, {"README", FileKind::None},
      {"photo.png", FileKind::None}, {".md", FileKind::None}, {"x.tar.json", FileKind::Text}};
  for (const auto& [name, kind] : kinds) EXPECT_EQ(kind_of(name), kind) << name;
}

}  // namespace
}  // namespace ostrel::folder_index
