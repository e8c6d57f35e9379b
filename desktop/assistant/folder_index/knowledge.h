// What the folder index does for the owner's interface and for the local
// assistant's two knowledge tools: index a folder (scan, embed, store in
// place of the folder's earlier chunks, record the folder) and search it.
// Each call makes its own embedding model through the factory and drops it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/assistant/folder_index/embedder.h"
#include "desktop/assistant/folder_index/folder_scan.h"
#include "desktop/assistant/folder_index/vector_store.h"

namespace ostrel::folder_index {

inline constexpr std::size_t kSearchLimit = 10;

// `index_project`: the summary text for display. Stopped between two files
// or two batches of chunks (the program ends), it gives up with
// kIndexingStoppedText and stores nothing.
Result<std::string> index_project(const VectorStore& store, const IndexerFactory& indexers, const std::string& path,
                                  const PdfText& pdf = pdf_text, const StopTest& stopped = kNeverStopped);

// `search_codebase`: at most ten hits, nearest first.
Result<std::vector<SearchResult>> search_codebase(const VectorStore& store, const IndexerFactory& indexers,
                                                  const std::string& query,
                                                  const std::optional<std::vector<std::string>>& filter_paths);

// The knowledge tools: the text for the model on success, the failure text
// otherwise. `folder` is already checked to lie inside the workspace.
Result<std::string> index_knowledge(const VectorStore& store, const IndexerFactory& indexers, const std::string& folder,
                                    const PdfText& pdf = pdf_text, const StopTest& stopped = kNeverStopped);
Result<std::string> research_knowledge(const VectorStore& store, const IndexerFactory& indexers,
                                       const std::string& query,
                                       const std::optional<std::vector<std::string>>& filter_paths);

// The score with four digits after the point.
std::string score_text(float score);

}  // namespace ostrel::folder_index
