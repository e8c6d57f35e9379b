// Photo model files made for tests, since no model can be fetched here:
// tokenizer files of both kinds, and (photo_model_folder) a whole model
// folder whose encoders embed pictures and colour words in one space.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::testing {

// A Hugging Face tokenizer file whose vocabulary holds the start and end
// tokens, every single byte character (alone and ending a word) and each of
// `words` whole, reached by merging left to right.
std::string clip_tokenizer_json(const std::vector<std::string>& words);
// The id that file gives `word` (a word of the list, as one token).
std::int32_t clip_word_id(const std::vector<std::string>& words, const std::string& word);

struct SentencePiece {
  std::string text;
  float score = 0;
  int type = 1;  // 1 normal, 2 unknown, 3 control, 4 user-defined, 6 byte
};
// The protocol-buffers bytes of a SentencePiece model holding `pieces` in
// order.
std::vector<unsigned char> sentencepiece_model(const std::vector<SentencePiece>& pieces);
// A model that loads: "<pad>", "<eos>", "<unk>", the 256 byte pieces, the
// letters, "▁", the merges in `extra`, then filler pieces up to 1,001
// normal ones.
std::vector<SentencePiece> sentencepiece_pieces(const std::vector<SentencePiece>& extra = {});

}  // namespace ostrel::testing
