// The ranking of the photo search: the words of a search text, and the
// scoring of candidates by the words that begin one of their words and, with
// a query embedding, by the similarity of their stored float16 embedding.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::worker::photo_index {

struct Candidate {
  std::string id;
  std::int64_t captured = 0;
  bool favorite = false;
  std::string search_text;  // labels, recognised text, file name and place name
  std::optional<float> similarity;  // with the query's embedding, when it has one of the query's length
};

inline constexpr std::size_t kMaxRanked = 200;

// At most 8 distinct lower-cased words of the trimmed search text.
std::vector<std::string> query_terms(std::string_view text);

// At most 200 (candidate index, score) pairs, best first; `semantic` when
// the search has a query embedding (the candidates' similarities to it).
std::vector<std::pair<std::size_t, float>> rank(const std::vector<Candidate>& candidates,
                                                const std::vector<std::string>& terms, bool semantic);

// The dot product of a stored float16 embedding (low byte first) with
// `query`, summed in order; none unless it holds exactly the query's values.
std::optional<float> similarity(std::span<const std::uint8_t> stored, const std::vector<float>& query);

// Fills in the similarity of candidates several at a time: `add` takes an
// embedding of the query's length (copied), `flush` scores what is still
// waiting. Each candidate gets exactly the value `similarity` gives.
class SimilarityBatch {
 public:
  SimilarityBatch(const std::vector<float>& query, std::vector<Candidate>& candidates)
      : query_(query), candidates_(candidates) {}
  void add(std::size_t candidate, std::span<const std::uint8_t> stored);
  void flush();

 private:
  static constexpr std::size_t kWidth = 4;
  struct Pending {
    std::size_t candidate = 0;
    std::vector<std::uint8_t> stored;
  };
  const std::vector<float>& query_;
  std::vector<Candidate>& candidates_;
  std::array<Pending, kWidth> pending_;
  std::size_t count_ = 0;
};

// The words of `text`: the runs of Unicode letters and numbers.
std::vector<std::string_view> words(std::string_view text);

float half_to_float(std::uint16_t half);

}  // namespace ostrel::worker::photo_index
