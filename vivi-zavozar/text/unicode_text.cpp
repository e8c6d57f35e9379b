#include "text/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace ostrel::worker::unicode {

namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes taken
};

// One character from the front of `text`, which must not be empty. A byte
// that does not start a well-formed sequence is taken alone.
Decoded next_char(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
  if (length == 0 || length > text.size()) return {lead, 1};
  char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1f) : length == 3 ? (lead & 0x0f) : (lead & 0x07);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return {lead, 1};
    cp = (cp << 6) | (byte(i) & 0x3f);
  }
  return {cp, length};
}

// The length in bytes of the last character of `text`, which must not be empty.
std::size_t last_char_length(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
  auto decoded = next_char(text.substr(start));
  return decoded.length == text.size() - start ? decoded.length : 1;
}

bool white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

}  // namespace

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    auto c = next_char(text);
    if (!white_space(c.code_point)) break;
    text.remove_prefix(c.length);
  }
  while (!text.empty()) {
    std::size_t length = last_char_length(text);
    if (!white_space(next_char(text.substr(text.size() - length)).code_point)) break;
    text.remove_suffix(length);
  }
  return text;
}

bool blank(std::string_view text) { return trim(text).empty(); }

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(next_char(text).length);
    ++count;
  }
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t taken = 0;
  for (std::size_t i = 0; i < count && taken < text.size(); ++i) taken += next_char(text.substr(taken)).length;
  return text.substr(0, taken);
}

std::string lower(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::string out;
  unicode.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool has_control_char(std::string_view text) {
  while (!text.empty()) {
    auto c = next_char(text);
    if (c.code_point < 0x20 || (c.code_point >= 0x7f && c.code_point <= 0x9f)) return true;
    text.remove_prefix(c.length);
  }
  return false;
}

}  // namespace ostrel::worker::unicode
