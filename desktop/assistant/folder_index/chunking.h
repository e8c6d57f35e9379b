// The reading side of the folder index: which files it knows (28 text
// extensions and PDF, compared in ASCII lower case) and how a file's text
// is cut into windows of 50 lines that advance by 40, so that neighbours
// share 10 lines. A line ends at "\n"; a "\r" right before it goes with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::folder_index {

inline constexpr std::size_t kChunkLines = 50;
inline constexpr std::size_t kChunkStep = 40;

struct TextChunk {
  std::string path;
  std::string content;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
};

enum class FileKind { None, Text, Pdf };

// The kind of a file by the extension of its name.
FileKind kind_of(std::string_view file_name);

// ".c", ".cpp", ... ".yml": the 29 extensions, sorted by byte value.
std::vector<std::string> get_indexable_extensions();

std::vector<TextChunk> chunk_file(std::string_view path, std::string_view content);

}  // namespace ostrel::folder_index
