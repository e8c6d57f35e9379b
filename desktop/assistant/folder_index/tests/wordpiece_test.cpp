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

// kVocab as a tokenizer file, with `model` members changed or added.
std::string tokenizer_json(const std::string& model_members = "", const std::string& outside = "") {
  std::string vocab;
  std::int64_t id = 0;
  std::string text = kVocab;
  for (std::size_t at = 0; at < text.size(); ++id) {
    auto feed = text.find('\n', at);
    vocab += (vocab.empty() ? "" : ",") + std::string("\"") + text.substr(at, feed - at) + "\":" + std::to_string(id);
    at = feed + 1;
  }
  return R"({"version":"1.0",)" + outside + R"("model":{"type":"WordPiece","unk_token":"[UNK]",)" + model_members +
         R"("continuing_subword_prefix":"##","vocab":{)" + vocab + "}}}";
}

TEST(WordPiece, ReadsATokenizerFileAsItsVocabulary) {
  auto from_lines = WordPiece::from_vocab(kVocab);
  auto from_file = WordPiece::from_tokenizer_json(tokenizer_json("", R"("normalizer":{"type":"BertNormalizer","lowercase":true},)"));
  ASSERT_TRUE(from_file) << from_file.error();
  for (const char* text : {"unaffable", "Hello, café!", "running unknownword", "中文", ""}) {
    EXPECT_EQ(from_file->encode(text), from_lines->encode(text)) << text;
  }
  struct Case { const char* name; std::string file; std::string error; };
  const Case refused[] = {
      {"not JSON", "{", kNotWordPieceText},
      {"an array", "[]", kNotWordPieceText},
      {"another model", R"({"model":{"type":"BPE","vocab":{}}})", kNotWordPieceText},
      {"another unknown token", tokenizer_json(R"("unk_token":"<unk>",)"), kNotWordPieceText},
      {"a cased normaliser", tokenizer_json("", R"("normalizer":{"type":"BertNormalizer","lowercase":false},)"),
       kNotWordPieceText},
      {"a negative id", R"({"model":{"type":"WordPiece","vocab":{"[UNK]":-1,"[CLS]":1,"[SEP]":2}}})", kNotWordPieceText},
      {"an id that is text", R"({"model":{"type":"WordPiece","vocab":{"[UNK]":"0","[CLS]":1,"[SEP]":2}}})",
       kNotWordPieceText},
      {"no vocabulary", R"({"model":{"type":"WordPiece"}})", kNotWordPieceText},
      {"no [CLS]", R"({"model":{"type":"WordPiece","vocab":{"[UNK]":0,"[SEP]":2}}})",
       "The tokenizer's vocabulary lacks [CLS]"},
  };
  for (const auto& c : refused) {
    auto w = WordPiece::from_tokenizer_json(c.file);
    ASSERT_FALSE(w) << c.name;
    EXPECT_EQ(w.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::folder_index
