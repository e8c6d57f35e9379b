#include "desktop/assistant/folder_index/embedder.h"

#include <algorithm>
#include <cstring>

namespace ostrel::folder_index {

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

IndexerFactory no_model_indexers() {
  return []() -> Result<std::unique_ptr<Indexer>> { return std::unexpected(std::string(kModelNotInstalledText)); };
}

Result<std::vector<EmbeddedChunk>> embed_chunks(Indexer& indexer, std::vector<TextChunk> chunks,
                                                const StopTest& stopped) {
  std::vector<Vector> vectors;
  vectors.reserve(chunks.size());
  for (std::size_t at = 0; at < chunks.size(); at += kEmbedBatch) {
    if (stopped()) return std::unexpected(std::string(kIndexingStoppedText));
    std::vector<std::string> texts;
    for (std::size_t i = at; i < std::min(chunks.size(), at + kEmbedBatch); ++i) texts.push_back(chunks[i].content);
    auto batch = indexer.embed(texts);
    if (!batch) return std::unexpected(batch.error());
    for (auto& v : *batch) vectors.push_back(std::move(v));
  }
  std::vector<EmbeddedChunk> out;
  const std::size_t n = std::min(chunks.size(), vectors.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back({std::move(chunks[i]), std::move(vectors[i])});
  return out;
}

Result<Vector> embed_query(Indexer& indexer, const std::string& query) {
  auto vectors = indexer.embed({query});
  if (!vectors) return std::unexpected(vectors.error());
  if (vectors->empty()) return std::unexpected(std::string(kNoEmbeddingText));
  return std::move(vectors->front());
}

}  // namespace ostrel::folder_index
