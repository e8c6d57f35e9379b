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

struct ColourModelOptions {
  std::string id = "colours";
  int dimension = 16;
  int side = 32;
  std::string image_fit = "squash";
  std::string tokenizer_kind = "clip";  // or "gemma": a SentencePiece model
  std::vector<std::string> prompts = {"a photo of {q}"};
  // Any text here becomes a listed file, so that two texts make two
  // versions of the same model.
  std::string revision = "A";
};

// A model folder of the "colour words" pair: the image encoder projects a
// picture's mean colour, the text encoder adds up the vectors of the colour
// words it is given, so that "red" lies nearest a red picture. Writes
// model.json with the files' real digests; answers the folder's files.
std::vector<std::string> write_colour_model(const std::filesystem::path& folder,
                                            const ColourModelOptions& options = {});

// A model of ViT size for measurements: the image encoder runs `layers`
// dense layers of `width` over the picture's 16 × 16 patches.
void write_heavy_image_model(const std::filesystem::path& path, int side, int width, int layers, int dimension);

}  // namespace ostrel::testing
