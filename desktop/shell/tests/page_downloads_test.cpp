// Names and places of files the pages download.
#include <fstream>

#include <gtest/gtest.h>

#include "desktop/shell/page_downloads.h"

namespace ostrel::page_downloads {
namespace {

TEST(PageDownloads, CleansSuggestedNames) {
  struct Case {
    std::string suggested;
    std::string name;
  };
  const Case cases[] = {
      {"q3-sales-plan.html", "q3-sales-plan.html"},
      {"../../.bashrc", "bashrc"},
      {"..\\evil.tsx", "evil.tsx"},
      {"a:b*c?d\"e<f>g|h.txt", "a-b-c-d-e-f-g-h.txt"},
      {"line\nbreak\t.png", "line-break-.png"},
      {"  ...  ", kFallbackName},
      {"", kFallbackName},
      {"/", kFallbackName},
      {"Photo März.jpg", "Photo März.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_name(c.suggested), c.name) << c.suggested;
}

TEST(PageDownloads, LongNamesAreCutOnACharacterBoundary) {
  std::string suggested;
  for (int i = 0; i < 150; ++i) suggested += "ä";  // two bytes each
  std::string name = clean_name(suggested);
  EXPECT_EQ(name.size(), kMaxNameBytes);
  EXPECT_EQ(name.substr(name.size() - 2), "ä");
}

TEST(PageDownloads, NeverTakesAnExistingName) {
  auto folder = std::filesystem::temp_directory_path() / ("ostrel-downloads-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  EXPECT_EQ(free_path(folder, "chart.html"), folder / "chart.html");
  std::ofstream(folder / "chart.html") << "old";
  std::ofstream(folder / "chart (1).html") << "old";
  EXPECT_EQ(free_path(folder, "chart.html"), folder / "chart (2).html");
  std::filesystem::create_symlink(folder / "missing", folder / "notes");
  EXPECT_EQ(free_path(folder, "notes"), folder / "notes (1)");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ostrel::page_downloads
