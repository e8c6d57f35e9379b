#include "desktop/sources/messages/unicode_text.h"
#include "core/ascii.h"

#include <unicode/uchar.h>

namespace ostrel::local_messages {

namespace {

constexpr char32_t kCapitalIWithDotAbove = 0x0130;

// Length of the valid sequence at `i`, or 0 when it is not valid.
std::size_t sequence_at(std::string_view s, std::size_t i, char32_t& out) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t need;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char b = byte(i + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  out = c;
  return need + 1;
}

// Bytes of the longest prefix of a valid sequence at `i` (at least one), so
// that one U+FFFD stands for it.
std::size_t invalid_span(std::string_view s, std::size_t i) {
  unsigned char b0 = static_cast<unsigned char>(s[i]);
  std::size_t need = b0 >= 0xC2 && b0 <= 0xDF ? 1 : b0 >= 0xE0 && b0 <= 0xEF ? 2 : b0 >= 0xF0 && b0 <= 0xF4 ? 3 : 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  std::size_t k = 1;
  for (; k <= need && i + k < s.size(); ++k) {
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
  }
  return k;
}

}  // namespace

namespace {

std::u32string repaired_chars(std::string_view text) {
  auto decoded = decode_utf8(text);
  return decoded ? std::move(*decoded) : *decode_utf8(repair_utf8(text));
}

std::optional<std::string> clean_chars(std::u32string_view chars, std::size_t max,
                                       ReplacementCharacter replacement) {
  std::u32string kept;
  for (char32_t c : chars) {
    if (kept.size() >= max) break;
    if (c == kObjectReplacementCharacter) continue;
    if (c == kReplacementCharacter && replacement == ReplacementCharacter::Drop) continue;
    if (is_control(c) && c != U'\t' && c != U'\n') continue;
    kept.push_back(c);
  }
  auto trimmed = trim(std::u32string_view(kept));
  if (trimmed.empty()) return std::nullopt;
  return encode_utf8(trimmed);
}

}  // namespace

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    std::size_t n = sequence_at(text, i, c);
    if (n == 0) return std::nullopt;
    out.push_back(c);
    i += n;
  }
  return out;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    std::size_t n = sequence_at(text, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    std::size_t n = sequence_at(text, i, c);
    if (n == 0) {
      append_utf8(out, kReplacementCharacter);
      i += invalid_span(text, i);
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char b : text) {
    if ((b & 0xC0) != 0x80) ++n;
  }
  return n;
}

bool has_control(std::string_view text) {
  auto decoded = decode_utf8(text);
  if (!decoded) return false;
  for (char32_t c : *decoded) {
    if (is_control(c)) return true;
  }
  return false;
}

std::u32string trim(std::u32string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && is_white_space(text[b])) ++b;
  while (e > b && is_white_space(text[e - 1])) --e;
  return std::u32string(text.substr(b, e - b));
}

std::string trim(std::string_view text) {
  auto decoded = decode_utf8(text);
  if (!decoded) return std::string(text);
  return encode_utf8(trim(std::u32string_view(*decoded)));
}

std::vector<std::u32string> words(std::u32string_view text) {
  std::vector<std::u32string> out;
  std::u32string current;
  for (char32_t c : text) {
    if (is_white_space(c)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::u32string single_spaced(std::u32string_view text) {
  std::u32string out;
  for (const auto& w : words(text)) {
    if (!out.empty()) out.push_back(U' ');
    out += w;
  }
  return out;
}

std::u32string lower(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    // The one unconditional mapping to more than one character.
    if (c == kCapitalIWithDotAbove) {
      out.push_back(U'i');
      out.push_back(0x0307);
      continue;
    }
    out.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string> cleaned_text(std::string_view text, std::size_t max, ReplacementCharacter replacement) {
  return clean_chars(repaired_chars(text), max, replacement);
}

std::optional<std::string> cleaned_line(std::string_view text, std::size_t max, ReplacementCharacter replacement) {
  return clean_chars(single_spaced(repaired_chars(text)), max, replacement);
}

}  // namespace ostrel::local_messages
