// The artifact blocks of an assistant answer, and the two fingerprints the
// library files them by.
//
// A block is a fenced block whose opening fence is tagged "ostrel-canvas"
// (a React component) or "ostrel-html" (an HTML page), followed on its line
// only by white space; its body runs from the line after the opening line
// (blank lines skipped) to the next "```", wherever that stands. At most
// four blocks are taken from one answer; an opening fence that is never
// closed ends the search. The bodies are views into the answer, unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::worker::artifacts {

inline constexpr std::size_t kMaxBlocksPerAnswer = 4;

struct Block {
  std::string_view kind;  // "react" or "html"
  std::string_view body;
};

std::vector<Block> artifact_blocks(std::string_view answer);

// 64 lower-case hexadecimal digits of the SHA-256 of `text`.
std::string digest(std::string_view text);

// "art-" and the first 20 digits of the digest of the compact JSON array
// [a, b, n, c]: the same inputs always give the same id.
std::string new_id(std::string_view a, std::string_view b, std::int64_t n, std::string_view c);

}  // namespace ostrel::worker::artifacts
