// The folder selection texts.
#include "desktop/assistant/folder_index/filter_texts.h"

#include <gtest/gtest.h>

namespace ostrel::folder_index {
namespace {

TEST(FilterTexts, QuoteAndSelectAFolderAndEverythingUnderIt) {
  const std::pair<std::string, std::string> predicates[] = {
      {"/data/notes", "(path = '/data/notes' OR starts_with(path, '/data/notes/'))"},
      {"/data/notes/", "(path = '/data/notes/' OR starts_with(path, '/data/notes/'))"},
      {"/", "(path = '/' OR starts_with(path, '/'))"},
      {"/data/it's", "(path = '/data/it''s' OR starts_with(path, '/data/it''s/'))"},
      {"", "FALSE"},
  };
  for (const auto& [folder, predicate] : predicates) EXPECT_EQ(folder_predicate(folder), predicate) << folder;
  EXPECT_EQ(sql_string("a\\b%_\n'"), "'a\\b%_\n'''");
  EXPECT_EQ(folder_match("/notes//").prefix, "/notes/");
  EXPECT_EQ(folder_match("/notes//").exact, "/notes//");
  EXPECT_EQ(folder_match("/notes").prefix_end, "/notes0");
}

}  // namespace
}  // namespace ostrel::folder_index
