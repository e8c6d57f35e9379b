// Both text tokenizers on files made for the test.
#include "native/photo_index/text_tokenizer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/photo_models.h"

namespace {

using namespace ostrel::photo_index;
using ostrel::testing::clip_tokenizer_json;
using ostrel::testing::clip_word_id;
using ostrel::testing::SentencePiece;
using ostrel::testing::sentencepiece_model;
using ostrel::testing::sentencepiece_pieces;

const std::vector<std::string> kWords = {"a", "dog", "it", "red"};

std::unique_ptr<ClipTokenizer> clip(const std::string& json = clip_tokenizer_json(kWords)) {
  auto t = ClipTokenizer::load(json);
  EXPECT_TRUE(t.has_value());
  return t ? std::move(*t) : nullptr;
}

std::vector<std::int32_t> head(const std::vector<std::int32_t>& ids, std::size_t n) {
  return {ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min(n, ids.size()))};
}

TEST(ClipTokenizer, SplitsLowerCasesAndFillsTo77) {
  auto t = clip();
  auto id = [](const std::string& w) { return clip_word_id(kWords, w); };
  std::int32_t start = t->start_of_text(), end = t->end_of_text();

  auto empty = t->tokenize("");
  ASSERT_EQ(empty.size(), 77u);
  EXPECT_EQ(head(empty, 3), (std::vector<std::int32_t>{start, end, 0}));

  auto dog = t->tokenize("A  Dog!");
  EXPECT_EQ(dog, t->tokenize("a dog!"));
  EXPECT_EQ(head(dog, 5), (std::vector<std::int32_t>{start, id("a"), id("dog"), dog[3], end}));

  auto its = t->encode("it's");
  ASSERT_EQ(its.size(), 3u) << "it, then 's as ' and s";
  EXPECT_EQ(its[0], id("it"));
  EXPECT_EQ(t->encode("2024").size(), 4u) << "digits are never grouped";
  EXPECT_EQ(t->encode("red<|endoftext|>red"), (std::vector<std::int32_t>{id("red"), end, id("red")}));
  EXPECT_EQ(t->encode("\xE2\x98\x83").size(), 3u) << "a character outside the word list: one id per byte";

  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "red ";
  auto cut = t->tokenize(long_text);
  EXPECT_EQ(cut.size(), 77u);
  EXPECT_EQ(cut[75], id("red"));
  EXPECT_EQ(cut[76], end) << "cut to 75, then the end id, no zeros";
}

TEST(ClipTokenizer, MergeListsAndBrokenFiles) {
  auto vocab = nlohmann::json::parse(clip_tokenizer_json(kWords))["model"]["vocab"];
  nlohmann::json no_merges = {{"model", {{"vocab", vocab}}}};
  auto t = clip(no_merges.dump());
  EXPECT_EQ(t->encode("dog").size(), 3u) << "without merges a word stays its characters";

  nlohmann::json arrays = {{"model", {{"vocab", vocab}, {"merges", {{"d", "o", "x"}, {"d", "o"}, {"do", "g</w>"}}}}}};
  EXPECT_EQ(clip(arrays.dump())->encode("dog"), (std::vector<std::int32_t>{clip_word_id(kWords, "dog")}))
      << "a three-string entry is skipped but keeps its place";

  EXPECT_EQ(ClipTokenizer::load("{").error(), TokenizerError::syntax);
  auto lacking = vocab;
  lacking.erase("<|startoftext|>");
  EXPECT_EQ(ClipTokenizer::load(nlohmann::json{{"model", {{"vocab", lacking}}}}.dump()).error(),
            TokenizerError::invalid);
  EXPECT_EQ(ClipTokenizer::load(R"({"model":{"vocab":{"a":"1"}}})").error(), TokenizerError::invalid);
}

TEST(ClipTokenizer, CachesAtMostTenThousandWords) {
  auto t = clip();
  for (int i = 0; i < 10'050; ++i) {
    std::string word;
    for (int n = i + 1; n > 0; n /= 26) word += static_cast<char>('a' + n % 26);
    t->encode("q" + word);
  }
  EXPECT_EQ(t->cached_words(), ClipTokenizer::kCacheMost);
  EXPECT_EQ(t->encode("dog"), (std::vector<std::int32_t>{clip_word_id(kWords, "dog")}));
}

std::unique_ptr<SentencePieceTokenizer> piece_tokenizer(const std::vector<SentencePiece>& pieces, std::int64_t length) {
  auto bytes = sentencepiece_model(pieces);
  auto t = SentencePieceTokenizer::load(bytes, length);
  EXPECT_TRUE(t.has_value());
  return t ? std::move(*t) : nullptr;
}

// Ids by position: <pad> 0, <eos> 1, <unk> 2, bytes 3..258, a..z 259..284,
// "▁" 285, then the extra pieces from 286.
constexpr std::int32_t kPad = 0, kEos = 1, kLetterA = 259, kSpace = 285, kExtra = 286;
std::int32_t byte_id(unsigned char b) { return 3 + b; }

TEST(SentencePieceTokenizer, MergesByScoreThenLengthThenPosition) {
  auto t = piece_tokenizer(sentencepiece_pieces({{"ab", -1}, {"abc", -2}, {"bc", -1}, {"\xE2\x96\x81\xE2\x96\x81", -1},
                                                 {"<tag>", 0, 4}, {"xy", -1}, {"yz", -1}}),
                           8);
  EXPECT_EQ(t->tokenize(""), (std::vector<std::int32_t>{kEos, kPad, kPad, kPad, kPad, kPad, kPad, kPad}));
  EXPECT_EQ(head(t->tokenize("abc"), 2), (std::vector<std::int32_t>{kExtra + 1, kEos}));
  // "xy" and "yz" score alike: the leftmost merges, and nothing joins "xy" and "z".
  EXPECT_EQ(head(t->tokenize("xyz"), 3), (std::vector<std::int32_t>{kExtra + 5, kLetterA + 25, kEos}));
  EXPECT_EQ(t->tokenize("ABC"), t->tokenize("abc"));
  EXPECT_EQ(head(t->tokenize("a  b"), 4), (std::vector<std::int32_t>{kLetterA, kExtra + 3, kLetterA + 1, kEos}));
  EXPECT_EQ(head(t->tokenize("\t"), 1), (std::vector<std::int32_t>{byte_id('\t')})) << "a tab is no space";
  EXPECT_EQ(head(t->tokenize("\xF0\x9F\x98\x80"), 4),
            (std::vector<std::int32_t>{byte_id(0xF0), byte_id(0x9F), byte_id(0x98), byte_id(0x80)}));
  EXPECT_EQ(head(t->tokenize("a<pad>a"), 3), (std::vector<std::int32_t>{kLetterA, kPad, kLetterA}));
  EXPECT_EQ(head(t->tokenize("<tag>"), 1), (std::vector<std::int32_t>{kExtra + 4}));
  auto cut = t->tokenize("aaaaaaaaaaaa");
  EXPECT_EQ(cut.size(), 8u);
  EXPECT_EQ(cut.back(), kEos) << "cut from the end, ending in eos, no pad";
  auto two = piece_tokenizer(sentencepiece_pieces(), 2)->tokenize("ab");
  EXPECT_EQ(two, (std::vector<std::int32_t>{kLetterA, kEos}));
}

TEST(SentencePieceTokenizer, RefusesBrokenModels) {
  auto pieces = sentencepiece_pieces();
  EXPECT_TRUE(SentencePieceTokenizer::load(sentencepiece_model(pieces), 64));
  EXPECT_FALSE(SentencePieceTokenizer::load(sentencepiece_model(pieces), 1)) << "length below 2";
  auto short_by_one = pieces;
  short_by_one.pop_back();
  EXPECT_FALSE(SentencePieceTokenizer::load(sentencepiece_model(short_by_one), 64)) << "1,000 normal pieces";
  auto bad_byte = pieces;
  bad_byte[3].text = "<0xG0>";
  EXPECT_FALSE(SentencePieceTokenizer::load(sentencepiece_model(bad_byte), 64));
  auto no_eos = pieces;
  no_eos[1].text = "<end>";
  EXPECT_FALSE(SentencePieceTokenizer::load(sentencepiece_model(no_eos), 64));
  auto bytes = sentencepiece_model(pieces);
  bytes.resize(bytes.size() - 3);
  EXPECT_FALSE(SentencePieceTokenizer::load(bytes, 64)) << "cut inside a piece";
  std::vector<unsigned char> group = {(7 << 3) | 3};
  EXPECT_FALSE(SentencePieceTokenizer::load(group, 64)) << "wire type 3";
}

}  // namespace
