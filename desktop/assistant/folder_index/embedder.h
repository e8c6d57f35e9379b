// Turns texts into the folder index's embedding vectors: 384 32-bit floats
// of unit length per text, the same model for chunks and questions.
//
// `Indexer` is the seam to the text-embedding model: the program's is the
// on-device model of text_model.h, found or fetched by model_fetch.h; tests
// give their own stand-in.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/assistant/folder_index/chunking.h"
#include <expected>

namespace ostrel::folder_index {

template <typename T>
using Result = std::expected<T, std::string>;

// "No such file or directory (os error 2)".
std::string os_error_text(int code);

inline constexpr std::size_t kDimension = 384;
inline constexpr std::size_t kEmbedBatch = 256;
inline constexpr char kModelNotInstalledText[] = "The text-embedding model is not installed";
inline constexpr char kNoEmbeddingText[] = "Failed to generate embedding";

using Vector = std::vector<float>;

class Indexer {
 public:
  virtual ~Indexer() = default;
  // One vector per text, in order; called with at most `kEmbedBatch` texts.
  virtual Result<std::vector<Vector>> embed(const std::vector<std::string>& texts) = 0;
};

// Makes one loaded model for one command.
using IndexerFactory = std::function<Result<std::unique_ptr<Indexer>>()>;

// True once the work should give up: the program is ending. Long work asks
// between its steps (a file, a batch of chunks, a piece of a download).
using StopTest = std::function<bool()>;
inline const StopTest kNeverStopped = [] { return false; };
inline constexpr char kIndexingStoppedText[] = "The indexing stopped because Ostrel is quitting";

// A factory for where no model can be had: it answers "The text-embedding
// model is not installed".
IndexerFactory no_model_indexers();

struct EmbeddedChunk {
  TextChunk chunk;
  Vector vector;
};

// Embeds the chunks' contents in batches; surplus chunks without a vector
// are dropped. Stopped before a batch, it gives up with kIndexingStoppedText.
Result<std::vector<EmbeddedChunk>> embed_chunks(Indexer& indexer, std::vector<TextChunk> chunks,
                                                const StopTest& stopped = kNeverStopped);
Result<Vector> embed_query(Indexer& indexer, const std::string& query);

}  // namespace ostrel::folder_index
