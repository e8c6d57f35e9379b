#include "desktop/assistant/folder_index/knowledge.h"

#include <charconv>
#include <cstdio>

namespace ostrel::folder_index {

namespace {

constexpr std::size_t kListedErrors = 3;

std::string summary(std::uint64_t stored, const IndexingStats& s) {
  std::string out = "Successfully indexed " + std::to_string(stored) + " chunks from " + std::to_string(s.indexed_files) + " files";
  if (s.text_files > 0) out += "\n📄 " + std::to_string(s.text_files) + " text files";
  if (s.pdf_files > 0) out += "\n📕 " + std::to_string(s.pdf_files) + " PDF files";
  if (s.skipped_files > 0) out += "\n⏭️  " + std::to_string(s.skipped_files) + " files skipped";
  if (!s.errors.empty() && s.errors.size() <= kListedErrors) {
    out += "\n\nErrors:";
    for (const auto& e : s.errors) out += "\n  - " + e;
  } else if (s.errors.size() > kListedErrors) {
    out += "\n\n" + std::to_string(s.errors.size()) + " errors encountered (check logs)";
  }
  return out;
}

}  // namespace

std::string score_text(float score) {
  // Always with a point, whatever the owner's locale writes.
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, static_cast<double>(score), std::chars_format::fixed, 4);
  return written.ec == std::errc() ? std::string(text, written.ptr) : std::string("0.0000");
}

Result<std::string> index_project(const VectorStore& store, const IndexerFactory& indexers, const std::string& path,
                                  const PdfText& pdf, const StopTest& stopped) {
  ScanResult scan = scan_and_chunk(path, pdf, stopped);
  if (scan.stopped) return std::unexpected(std::string(kIndexingStoppedText));
  if (scan.chunks.empty()) {
    if (scan.stats.total_files > 0) {
      return "Found " + std::to_string(scan.stats.total_files) + " files but none could be indexed. " +
             std::to_string(scan.stats.skipped_files) + " skipped.";
    }
    return std::string("No files found in folder.");
  }
  auto indexer = indexers();
  if (!indexer) return std::unexpected(indexer.error());
  // Loading the model may take a while.
  if (stopped()) return std::unexpected(std::string(kIndexingStoppedText));
  auto embedded = embed_chunks(**indexer, std::move(scan.chunks), stopped);
  if (!embedded) return std::unexpected(embedded.error());
  // Indexing again replaces the folder's earlier chunks, edited and deleted files' included.
  auto stored = store.store_embeddings(std::move(*embedded), path);
  if (!stored) return std::unexpected(stored.error());
  if (auto recorded = store.add_indexed_folder(path); !recorded) return std::unexpected(recorded.error());
  return summary(*stored, scan.stats);
}

Result<std::vector<SearchResult>> search_codebase(const VectorStore& store, const IndexerFactory& indexers,
                                                  const std::string& query,
                                                  const std::optional<std::vector<std::string>>& filter_paths) {
  auto indexer = indexers();
  if (!indexer) return std::unexpected(indexer.error());
  auto vector = embed_query(**indexer, query);
  if (!vector) return std::unexpected(vector.error());
  return store.search_vectors(*vector, kSearchLimit, filter_paths);
}

Result<std::string> index_knowledge(const VectorStore& store, const IndexerFactory& indexers, const std::string& folder,
                                    const PdfText& pdf, const StopTest& stopped) {
  ScanResult scan = scan_and_chunk(folder, pdf, stopped);
  if (scan.stopped) return std::unexpected(std::string(kIndexingStoppedText));
  if (scan.chunks.empty()) return "No indexable files found in " + folder;
  auto indexer = indexers();
  if (!indexer) return std::unexpected("Failed to init indexer: " + indexer.error());
  if (stopped()) return std::unexpected(std::string(kIndexingStoppedText));
  auto embedded = embed_chunks(**indexer, std::move(scan.chunks), stopped);
  if (!embedded && embedded.error() == kIndexingStoppedText) return std::unexpected(embedded.error());
  if (!embedded) return std::unexpected("Failed to embed chunks: " + embedded.error());
  auto stored = store.store_embeddings(std::move(*embedded), folder);
  if (!stored) return std::unexpected("Storage failed: " + stored.error());
  (void)store.add_indexed_folder(folder);
  return "Successfully indexed " + std::to_string(*stored) + " chunks from " + std::to_string(scan.stats.indexed_files) +
         " files in " + folder + ".";
}

Result<std::string> research_knowledge(const VectorStore& store, const IndexerFactory& indexers,
                                       const std::string& query,
                                       const std::optional<std::vector<std::string>>& filter_paths) {
  auto indexer = indexers();
  if (!indexer) return std::unexpected("Failed to init indexer: " + indexer.error());
  auto vector = embed_query(**indexer, query);
  if (!vector) return std::unexpected("Failed to embed query: " + vector.error());
  auto hits = store.search_vectors(*vector, kSearchLimit, filter_paths);
  if (!hits) return std::unexpected("Search failed: " + hits.error());
  if (hits->empty()) return std::string("No relevant information found in knowledge base.");
  std::string out = "🔍 Research Results for '" + query + "':\n\n";
  for (const auto& h : *hits) {
    out += "--- [File: " + h.path + " (Score: " + score_text(h.score) + ")] ---\n" + h.content + "\n\n";
  }
  return out;
}

}  // namespace ostrel::folder_index
