#include "desktop/assistant/folder_index/chunking.h"

#include <algorithm>
#include <array>

#include "runtime-connections/loopback_http.h"

namespace ostrel::folder_index {

namespace {

constexpr std::array<std::string_view, 28> kTextExtensions{
    "txt", "md",  "rs",  "js",  "ts",   "tsx", "jsx",  "py",   "java", "c",    "cpp",  "h",   "hpp",  "cs",
    "go",  "rb",  "php", "sh",  "yaml", "yml", "json", "xml",  "html", "css",  "scss", "toml", "sql", "graphql"};
constexpr std::string_view kPdfExtension = "pdf";

}  // namespace

FileKind kind_of(std::string_view name) {
  auto dot = name.rfind('.');
  // A name that begins with "." and has no other has no extension.
  if (dot == std::string_view::npos || dot == 0) return FileKind::None;
  std::string extension(name.substr(dot + 1));
  if (!runtimes::local::valid_utf8(extension)) return FileKind::None;
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension == kPdfExtension) return FileKind::Pdf;
  if (std::find(kTextExtensions.begin(), kTextExtensions.end(), extension) != kTextExtensions.end()) {
    return FileKind::Text;
  }
  return FileKind::None;
}

std::vector<std::string> get_indexable_extensions() {
  std::vector<std::string> out;
  for (auto e : kTextExtensions) out.push_back("." + std::string(e));
  out.push_back("." + std::string(kPdfExtension));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<TextChunk> chunk_file(std::string_view path, std::string_view content) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < content.size();) {
    auto feed = content.find('\n', at);
    std::string_view line = content.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    at = feed + 1;
  }
  std::vector<TextChunk> chunks;
  const std::size_t n = lines.size();
  for (std::size_t start = 0; start < n; start += kChunkStep) {
    const std::size_t end = std::min(n, start + kChunkLines);
    TextChunk chunk{std::string(path), {}, start + 1, end};
    for (std::size_t i = start; i < end; ++i) {
      if (i > start) chunk.content += '\n';
      chunk.content += lines[i];
    }
    chunks.push_back(std::move(chunk));
    if (start + kChunkLines >= n) break;
  }
  return chunks;
}

}  // namespace ostrel::folder_index
