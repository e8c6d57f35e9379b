// The tokenizer of the text-embedding model: BERT's uncased WordPiece.
// A text is decomposed (NFD), its combining marks dropped and its letters
// lower-cased; control characters go, white space separates words, and
// every punctuation mark and CJK ideograph stands alone. Each word is then
// split greedily into the longest pieces the vocabulary holds (later pieces
// carry "##"); a word that cannot be split, or is longer than 100
// characters, is "[UNK]". The ids are framed by "[CLS]" and "[SEP]" and cut
// to 512 in all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/assistant/folder_index/embedder.h"

namespace ostrel::folder_index {

inline constexpr std::size_t kMaxTokens = 512;
inline constexpr std::size_t kMaxWordChars = 100;
inline constexpr char kNotWordPieceText[] = "The tokenizer is not an uncased WordPiece tokenizer";

class WordPiece {
 public:
  // A vocabulary of one token per line ("vocab.txt"), its id the line's
  // number from 0. It must hold "[UNK]", "[CLS]" and "[SEP]".
  static Result<WordPiece> from_vocab(std::string_view text);
  // A tokenizer file ("tokenizer.json") whose model is WordPiece, its
  // vocabulary an object of tokens and ids, with "[UNK]" as the unknown
  // token, "##" before later pieces and, where it says, lower case. It must
  // hold the same three tokens.
  static Result<WordPiece> from_tokenizer_json(std::string_view text);

  // The token ids of `text`, framed and cut to `kMaxTokens`.
  std::vector<std::int64_t> encode(std::string_view text) const;

  // The words after normalisation and splitting, before the pieces.
  static std::vector<std::string> basic_words(std::string_view text);

 private:
  Result<void> frame();

  std::unordered_map<std::string, std::int64_t> ids_;
  std::int64_t unknown_ = 0, cls_ = 0, sep_ = 0;
};

}  // namespace ostrel::folder_index
