// A stand-in for the text-embedding model: each word of a text adds 1 to
// one of the 384 values picked by the word's hash, and the sum is scaled to
// unit length (an empty text gives the first axis). Equal texts give equal
// vectors; texts sharing words lie near each other. It counts its batches.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>

#include "desktop/assistant/folder_index/embedder.h"

namespace ostrel::folder_index::testing {

class WordIndexer : public Indexer {
 public:
  explicit WordIndexer(int* batches = nullptr) : batches_(batches) {}

  Result<std::vector<Vector>> embed(const std::vector<std::string>& texts) override {
    if (batches_) ++*batches_;
    std::vector<Vector> out;
    for (const auto& text : texts) out.push_back(vector_of(text));
    return out;
  }

  static Vector vector_of(const std::string& text) {
    Vector v(kDimension, 0.0f);
    std::istringstream words(text);
    std::string word;
    while (words >> word) v[std::hash<std::string>{}(word) % kDimension] += 1.0f;
    float norm = 0;
    for (float x : v) norm += x * x;
    if (norm == 0) {
      v[0] = 1;
      return v;
    }
    for (float& x : v) x /= std::sqrt(norm);
    return v;
  }

 private:
  int* batches_;
};

inline IndexerFactory word_indexers(int* batches = nullptr) {
  return [batches]() -> Result<std::unique_ptr<Indexer>> { return std::make_unique<WordIndexer>(batches); };
}

}  // namespace ostrel::folder_index::testing
