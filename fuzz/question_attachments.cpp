// The files attached inside a question's text and the history view made
// from it: blocks come in text order without overlapping, each starts with
// the two line feeds before its header and ends at a line feed or the end
// of the text, its size fits inside it, and the view keeps every byte
// outside the blocks.
#include <string>

#include "desktop/assistant/agent/attachments.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  auto blocks = chat_context::attachment_blocks(text);
  std::size_t previous_end = 0;
  std::uint64_t total = 0;
  std::size_t outside = text.size();
  for (const auto& block : blocks) {
    promise(block.start >= previous_end, "blocks overlap or are out of order");
    promise(block.start < block.end && block.end <= text.size(), "a block outside the text");
    promise(text.substr(block.start).starts_with("\n\nAttached file \""), "a block that does not start at a header");
    promise(block.end == text.size() || text[block.end] == '\n', "a block not closed at a line end");
    promise(text[block.end - 1] == '`', "a block that does not end with its fence");
    promise(block.bytes < block.end - block.start, "a size larger than the block");
    previous_end = block.end;
    total += block.bytes;
    outside -= block.end - block.start;
  }
  promise(chat_context::attachment_bytes(text) == total, "the attachment size is not the sum of the blocks");
  std::string view = chat_context::history_view(text);
  promise(view.size() >= outside, "the view lost text outside the blocks");
  if (blocks.empty()) promise(view == text, "a text without blocks changed in the view");
  return 0;
}
