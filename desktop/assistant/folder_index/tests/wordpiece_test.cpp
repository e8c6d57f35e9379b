// The embedding model's tokenizer: normalisation and splitting, the
// greedy pieces, unknown words and the 512-token cut.
#include "desktop/assistant/folder_index/wordpiece.h"

#include <gtest/gtest.h>

namespace ostrel::folder_index {
namespace {

constexpr char kVocab[] = "[PAD]\n[UNK]\n[CLS]\n[SEP]\nun\n##aff\n##able\nhello\n,\n!\ncafe\n中\n文\nrun\n##ning\n";

TEST(WordPiece, NormalisesAndSplitsWordsAsBertUncasedDoes) {
  struct Case { const char* text; std::vector<std::string> words; };
  const Case cases[] = {
      {"Hello, World!", {"hello", ",", "world", "!"}},
      {"Café  RÉSUMÉ", {"cafe", "resume"}},
      {"中文abc", {"中", "文", "abc"}},
      {"a\tb\u00a0c\x01", {"a", "b", "c"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(WordPiece::basic_words(c.text), c.words) << c.text;
}

TEST(WordPiece, EncodesTheLongestKnownPiecesFramedAndCut) {
  auto w = WordPiece::from_vocab(kVocab);
  ASSERT_TRUE(w) << w.error();
  struct Case { std::string text; std::vector<std::int64_t> ids; };
  const Case cases[] = {
      {"unaffable", {2, 4, 5, 6, 3}},
      {"Hello, café!", {2, 7, 8, 10, 9, 3}},
      {"running unknownword", {2, 13, 14, 1, 3}},
      {"中文", {2, 11, 12, 3}},
      {std::string(101, 'a'), {2, 1, 3}},
      {"", {2, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(w->encode(c.text), c.ids) << c.text;
  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "hello ";
  auto ids = w->encode(long_text);
  ASSERT_EQ(ids.size(), kMaxTokens);
  EXPECT_EQ(ids.front(), 2);
  EXPECT_EQ(ids.back(), 3);
  EXPECT_EQ(WordPiece::from_vocab("[UNK]\n[CLS]\n").error(), "The tokenizer's vocabulary lacks [SEP]");
}

}  // namespace
}  // namespace ostrel::folder_index
