// Cutting a file's text into chunks. Windows start every 40 lines, hold at
// most 50, cover every line, and their texts are the file's lines joined by
// line feeds (a carriage return before a line feed dropped).
#include <string>

#include "desktop/assistant/folder_index/chunking.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  auto chunks = folder_index::chunk_file("p", text);
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size(); ++lines) {
    auto feed = text.find('\n', at);
    at = feed == std::string_view::npos ? text.size() : feed + 1;
  }
  promise(chunks.empty() == (lines == 0), "chunks without lines or lines without chunks");
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const auto& c = chunks[k];
    promise(c.start_line == 40 * k + 1, "a window that does not start every 40 lines");
    promise(c.end_line >= c.start_line && c.end_line - c.start_line < 50, "a window of more than 50 lines");
    promise(c.end_line <= lines, "a window past the last line");
    std::size_t feeds = 0;
    for (char ch : c.content) feeds += ch == '\n';
    promise(feeds == c.end_line - c.start_line, "a window whose text has another number of lines");
  }
  if (!chunks.empty()) promise(chunks.back().end_line == lines, "the last line in no window");
  return 0;
}
