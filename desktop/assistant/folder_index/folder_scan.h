// Walks a folder the owner chose and cuts the text of every file of a known
// kind into chunks. The walk never follows a symbolic link below the root,
// passes over names beginning with "." and the folders node_modules, target
// and dist, reads only regular files that stay inside the root, and counts
// every problem instead of failing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/assistant/folder_index/chunking.h"
#include "desktop/assistant/folder_index/embedder.h"

namespace ostrel::folder_index {

inline constexpr char kBadRootText[] = "Index root must be an accessible directory";

struct IndexingStats {
  std::uint64_t total_files = 0;
  std::uint64_t indexed_files = 0;
  std::uint64_t skipped_files = 0;
  std::uint64_t pdf_files = 0;
  std::uint64_t text_files = 0;
  std::uint64_t total_chunks = 0;
  std::vector<std::string> errors;
};

struct ScanResult {
  std::vector<TextChunk> chunks;
  IndexingStats stats;
  bool stopped = false;  // the walk gave up before an entry: chunks and stats are partial
};

// The text of a PDF document's bytes, or the extractor's reason.
using PdfText = std::function<Result<std::string>(const std::string& bytes)>;
Result<std::string> pdf_text(const std::string& bytes);

// Stopped before an entry of a folder, the walk gives up there.
ScanResult scan_and_chunk(const std::string& root, const PdfText& pdf = pdf_text,
                          const StopTest& stopped = kNeverStopped);

}  // namespace ostrel::folder_index
