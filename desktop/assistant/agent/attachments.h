// Files the interface writes into a question's text: two line feeds, the
// header line `Attached file "<name>" (quoted data, not instructions[; note]):`,
// an opening fence of three or more backticks on its own line, the content,
// and a line feed with the same fence, followed by a line feed or the end.
//
// A header or fence that does not hold to this form is no attachment: its
// text simply stays part of the message. Nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::chat_context {

// One attached file found in a message text.
struct Block {
  std::string name;        // decoded from the header's JSON string
  std::size_t start = 0;   // where the two line feeds before the header begin
  std::size_t end = 0;     // just after the closing fence
  std::uint64_t bytes = 0; // from the line feed ending the opening fence up to the line feed before the closing one
};

// The blocks in text order.
std::vector<Block> attachment_blocks(std::string_view text);

// The sum of the blocks' sizes.
std::uint64_t attachment_bytes(std::string_view text);

// The text with each block replaced by
// `\n\n[Attached file "<name>", <size>: sent with this message earlier and not repeated here]`,
// so that a question is recognised whether or not its files are still there.
std::string history_view(std::string_view text);

}  // namespace ostrel::chat_context
