// Walking a chosen folder: what is passed over, what is counted and read,
// and a PDF's text.
#include "desktop/assistant/folder_index/folder_scan.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace ostrel::folder_index {
namespace {

namespace fs = std::filesystem;

// A one-page PDF whose page shows `text`, with its cross-reference table.
std::string tiny_pdf(const std::string& text) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string stream = "BT /F1 12 Tf 10 50 Td (" + text + ") Tj ET";
  objects[3] = "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream";
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(FolderScan, PassesOverHiddenAndBuildFoldersAndLinksAndCountsTheRest) {
  ostrel::testing::TempFolder folder("scan");
  const fs::path root = folder.path() / "root";
  write(root / "a.txt", "one\ntwo\n");
  write(root / "NOTES.MD", "notes");
  write(root / "README", "no kind");
  write(root / "photo.png", "png");
  write(root / "bad.txt", std::string("\xff\xfe", 2));
  for (const char* hidden : {".git/x.txt", "node_modules/x.js", "target/x.rs", "dist/x.js", "sub/.env", "sub/.hidden/y.md"}) {
    write(root / hidden, "x");
  }
  write(root / "Target" / "kept.rs", "fn main() {}");
  write(root / "dist2" / "kept.js", "x");
  write(folder.path() / "outside.txt", "far");
  fs::create_symlink(root / "a.txt", root / "link.txt");
  fs::create_symlink(folder.path() / "outside.txt", root / "away.txt");
  fs::create_directory_symlink(folder.path(), root / "loop");
  write(root / "doc.pdf", tiny_pdf("Hello from a PDF"));
  write(root / "broken.pdf", "not a pdf");

  auto scan = scan_and_chunk(root.string());
  const auto& s = scan.stats;
  EXPECT_EQ(s.total_files, 9u);     // a, NOTES, README, photo, bad, Target/kept, dist2/kept, doc, broken
  EXPECT_EQ(s.text_files, 4u);      // a, NOTES, Target/kept, dist2/kept
  EXPECT_EQ(s.pdf_files, 1u);
  EXPECT_EQ(s.indexed_files, 5u);
  EXPECT_EQ(s.skipped_files, 4u);   // README, photo, bad, broken
  EXPECT_EQ(s.total_chunks, 5u);
  ASSERT_EQ(s.errors.size(), 2u);
  std::vector<std::string> errors = s.errors;
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors[0].rfind("Failed to extract PDF " + (root / "broken.pdf").string() + ": ", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1], "Failed to read " + (root / "bad.txt").string() + ": stream did not contain valid UTF-8");
  std::vector<std::string> paths;
  for (const auto& c : scan.chunks) paths.push_back(c.path);
  EXPECT_NE(std::find(paths.begin(), paths.end(), (root / "Target/kept.rs").string()), paths.end());
  for (const auto& c : scan.chunks) {
    if (c.path.ends_with("doc.pdf")) EXPECT_NE(c.content.find("Hello from a PDF"), std::string::npos) << c.content;
  }
}

TEST(FolderScan, ARootThatIsNoFolderGivesOnlyItsError) {
  ostrel::testing::TempFolder folder("scan-root");
  write(folder.path() / "file.txt", "x");
  for (const fs::path root : {folder.path() / "file.txt", folder.path() / "missing"}) {
    auto scan = scan_and_chunk(root.string());
    EXPECT_TRUE(scan.chunks.empty());
    EXPECT_EQ(scan.stats.total_files, 0u);
    EXPECT_EQ(scan.stats.errors, std::vector<std::string>{kBadRootText});
  }
}

}  // namespace
}  // namespace ostrel::folder_index
