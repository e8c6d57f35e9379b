#include "runtime-connections/acp/text.h"

#include "runtime-connections/acp/client.h"
#include "runtime-connections/loopback_http.h"

namespace ostrel::runtimes::acp {

namespace {

// The length of the sequence that starts at `at`, and the code point it holds
// (one byte and U+FFFD for an invalid start).
std::size_t step(std::string_view text, std::size_t at, char32_t& code) {
  std::size_t length = local::utf8_sequence_length(text, at);
  auto byte = static_cast<unsigned char>(text[at]);
  if (length == 1) {
    code = byte < 0x80 ? byte : 0xFFFD;
    return 1;
  }
  code = byte & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return length;
}

}  // namespace

std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t chars = 0; at < text.size() && chars < limit; ++chars) {
    at += local::utf8_sequence_length(text, at);
  }
  return std::string(text.substr(0, at));
}

std::string_view trim(std::string_view text) { return local::trim_white_space(text); }

std::uint64_t utf16_length(std::string_view text) {
  std::uint64_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = 0;
    at += step(text, at, code);
    units += code > 0xFFFF ? 2 : 1;
  }
  return units;
}

}  // namespace ostrel::runtimes::acp
