// The two tokenizers of photo search texts, behind one operation: a text
// becomes the fixed-length list of token ids the text encoder takes.
//
// ClipTokenizer reads a Hugging Face tokenizer file (byte-level BPE over
// "model"/"vocab" and "model"/"merges") and answers 77 ids: start, the
// text's ids, end, zeros. SentencePieceTokenizer reads a SentencePiece
// model file and answers `length` ids ending in "<eos>", filled with
// "<pad>". Both may be used from several threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <unicode/regex.h>

namespace ostrel::photo_index {

class PhotoTextTokenizer {
 public:
  virtual ~PhotoTextTokenizer() = default;
  virtual std::vector<std::int32_t> tokenize(std::string_view text) const = 0;
};

enum class TokenizerError { syntax, invalid };

class ClipTokenizer : public PhotoTextTokenizer {
 public:
  static constexpr std::int64_t kContextLength = 77;
  static constexpr std::size_t kCacheMost = 10'000;

  static std::expected<std::unique_ptr<ClipTokenizer>, TokenizerError> load(std::string_view data);
  ~ClipTokenizer() override;

  std::vector<std::int32_t> tokenize(std::string_view text) const override { return tokenize(text, kContextLength); }
  std::vector<std::int32_t> tokenize(std::string_view text, std::int64_t context_length) const;
  // The text's ids without start and end, any number of them.
  std::vector<std::int32_t> encode(std::string_view text) const;
  std::size_t cached_words() const;

  std::int32_t start_of_text() const { return start_of_text_; }
  std::int32_t end_of_text() const { return end_of_text_; }

 private:
  ClipTokenizer() = default;
  std::vector<std::int32_t> bpe(const std::string& word) const;

  std::int32_t start_of_text_ = 0;
  std::int32_t end_of_text_ = 0;
  std::unordered_map<std::string, std::int32_t> encoder_;
  std::unordered_map<std::string, std::int64_t> bpe_ranks_;
  std::string byte_encoder_[256];
  std::unique_ptr<icu::RegexPattern> split_;
  std::unique_ptr<icu::RegexPattern> whitespace_;
  mutable std::mutex lock_;
  mutable std::unordered_map<std::string, std::vector<std::int32_t>> cache_;
};

class SentencePieceTokenizer : public PhotoTextTokenizer {
 public:
  static constexpr std::int64_t kDefaultLength = 64;

  static std::expected<std::unique_ptr<SentencePieceTokenizer>, TokenizerError> load(std::span<const unsigned char> model,
                                                                                    std::int64_t length);
  static std::expected<std::unique_ptr<SentencePieceTokenizer>, TokenizerError> load_file(
      const std::filesystem::path& path, std::int64_t length);

  std::vector<std::int32_t> tokenize(std::string_view text) const override;

 private:
  struct Piece {
    std::int32_t id;
    float score;
  };
  struct Added {
    std::string content;
    std::int32_t id;
  };
  SentencePieceTokenizer() = default;
  void encode(std::string_view span, std::vector<std::int32_t>& out) const;

  std::int64_t length_ = 0;
  std::int32_t eos_ = -1;
  std::int32_t pad_ = -1;
  std::unordered_map<std::string, Piece> merged_;
  std::unordered_set<std::string> normal_;
  std::int32_t bytes_[256];
  std::vector<Added> added_[256];
};

}  // namespace ostrel::photo_index
