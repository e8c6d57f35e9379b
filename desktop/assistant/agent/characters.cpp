#include "desktop/assistant/agent/characters.h"

#include "runtime-connections/loopback_http.h"

namespace ostrel::ostrel_agent {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
  length = runtimes::local::utf8_sequence_length(text, at);
  auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return lead;
  if (length == 1 || !runtimes::local::valid_utf8(text.substr(at, length))) return kReplacement;
  char32_t c = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  return c;
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += runtimes::local::utf8_sequence_length(text, at)) ++count;
  return count;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; end < text.size() && taken < count; ++taken) {
    end += runtimes::local::utf8_sequence_length(text, end);
  }
  return text.substr(0, end);
}

bool holds_control(std::string_view text) {
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    char32_t c = code_point_at(text, at, length);
    if (c < 32 || (c >= 127 && c <= 159)) return true;
  }
  return false;
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace ostrel::ostrel_agent
