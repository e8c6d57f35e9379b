// The folder index's vector store: the folder `vectors.lance` in the data
// folder holding one SQLite file (write-ahead log) with the tables
// `codebase_vectors` (path, content, start_line, end_line), the chunks'
// 384 little-endian floats in the side table `codebase_vector_values` by
// path and row id, so that a search scans the vectors without reading the
// texts and a folder's vectors lie together, and `indexed_folders` (path).
// A store that kept the vectors by row id alone is brought to this layout
// when it is next opened.
//
// Tables come with the first write, inside that write's transaction, so two
// first writes both succeed. A batch of chunks is one transaction; storing
// a folder's chunks replaces what was stored under that folder before.
// Folder selections are bound parameters with `folder_predicate`'s meaning,
// read as a range of the chunks' paths.
// Search is an exact scan: squared Euclidean distance in float, the nearest
// `limit` rows (ties by row order), then those rows' texts. Every operation
// opens its own connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/sqlite.h"
#include "desktop/assistant/folder_index/embedder.h"

namespace ostrel::folder_index {

inline constexpr char kStoreFolder[] = "vectors.lance";
inline constexpr char kStoreFile[] = "vectors.sqlite";
inline constexpr char kEmptyFolderText[] = "Folder path cannot be empty";

struct SearchResult {
  std::string path;
  std::string content;
  float score = 0;
};

json::Json to_json(const SearchResult& result);

class VectorStore {
 public:
  explicit VectorStore(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  // `DbStatus`: connected, the number of chunks, the data folder and the
  // recorded folders.
  Result<json::Json> status() const;

  // Stores the chunks in one transaction; with `folder`, the chunks stored
  // under that folder before go in the same transaction. The number stored.
  Result<std::uint64_t> store_embeddings(std::vector<EmbeddedChunk> chunks,
                                         const std::optional<std::string>& folder = std::nullopt) const;

  // Records a folder once, by its exact text.
  Result<void> add_indexed_folder(const std::string& folder) const;

  // Drops a folder's record (exact text) and every chunk under it.
  Result<void> remove_indexed_folder(const std::string& folder) const;

  // The nearest chunks, at most `limit`, only under `folders` when the list
  // holds a folder (a list of only empty texts finds nothing).
  Result<std::vector<SearchResult>> search_vectors(const Vector& query, std::size_t limit,
                                                   const std::optional<std::vector<std::string>>& folders) const;

  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  Result<sqlite::Database> connect() const;
  std::filesystem::path data_dir_;
};

}  // namespace ostrel::folder_index
