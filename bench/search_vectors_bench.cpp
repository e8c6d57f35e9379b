// The folder index's search over 100,000 stored chunks, with and without a
// folder filter, beside a brute-force scan of the same vectors held in
// memory, in one run: the store must find the same ten nearest chunks
// (recall 1.0) and should stay within three times the in-memory scan.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "desktop/assistant/folder_index/vector_store.h"
#include "testing/temp_folder.h"

using namespace ostrel;
using namespace ostrel::folder_index;

namespace {

constexpr std::size_t kChunks = 100'000;
constexpr std::size_t kFolders = 10;
constexpr int kRounds = 7;
constexpr std::size_t kTop = 10;

Vector unit(std::mt19937& random) {
  std::normal_distribution<float> normal;
  Vector v(kDimension);
  float norm = 0;
  for (float& x : v) {
    x = normal(random);
    norm += x * x;
  }
  for (float& x : v) x /= std::sqrt(norm);
  return v;
}

std::string folder_of(std::size_t i) { return "/data/folder" + std::to_string(i % kFolders); }

// The brute-force answer: the ten nearest among the chunks under `folder` (all when empty).
std::vector<std::string> brute_force(const std::vector<Vector>& vectors, const Vector& q, const std::string& folder) {
  std::vector<std::pair<float, std::size_t>> all;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    if (!folder.empty() && folder_of(i) != folder) continue;
    float sum = 0;
    for (std::size_t d = 0; d < kDimension; ++d) {
      float diff = q[d] - vectors[i][d];
      sum += diff * diff;
    }
    all.emplace_back(sum, i);
  }
  std::partial_sort(all.begin(), all.begin() + kTop, all.end());
  std::vector<std::string> out;
  for (std::size_t k = 0; k < kTop; ++k) out.push_back(folder_of(all[k].second) + "/" + std::to_string(all[k].second));
  return out;
}

}  // namespace

int main() {
  testing::TempFolder folder("search-bench");
  VectorStore store(folder.path());
  std::mt19937 random(7);
  std::vector<Vector> vectors;
  std::vector<EmbeddedChunk> chunks;
  for (std::size_t i = 0; i < kChunks; ++i) {
    vectors.push_back(unit(random));
    chunks.push_back({{folder_of(i) + "/" + std::to_string(i), "chunk text " + std::to_string(i), 1, 50}, vectors.back()});
  }
  auto start = std::chrono::steady_clock::now();
  if (auto stored = store.store_embeddings(std::move(chunks)); !stored) {
    std::fprintf(stderr, "store: %s\n", stored.error().c_str());
    return 1;
  }
  std::printf("stored %zu chunks in %.0f ms\n", kChunks, bench::ms_since(start));

  bool all_found = true;
  for (const std::string filter : {std::string(), folder_of(3)}) {
    std::vector<double> store_ms, memory_ms;
    for (int round = 0; round < kRounds; ++round) {
      Vector q = unit(random);
      auto t0 = std::chrono::steady_clock::now();
      auto hits = store.search_vectors(q, kTop, filter.empty() ? std::nullopt : std::optional(std::vector{filter}));
      store_ms.push_back(bench::ms_since(t0));
      auto t1 = std::chrono::steady_clock::now();
      auto expected = brute_force(vectors, q, filter);
      memory_ms.push_back(bench::ms_since(t1));
      std::vector<std::string> found;
      for (const auto& h : hits.value_or(std::vector<SearchResult>{})) found.push_back(h.path);
      all_found = all_found && found == expected;
    }
    double s = bench::median(store_ms), m = bench::median(memory_ms);
    std::printf("%-22s store %7.1f ms   in-memory brute force %7.1f ms   ratio %.2f\n",
                filter.empty() ? "all 100,000 chunks" : "one folder (10,000)", s, m, s / m);
  }
  std::printf("same ten nearest as brute force in every round (recall 1.0): %s\n", all_found ? "yes" : "NO");
  return all_found ? 0 : 1;
}
