#include "text/text_rules.h"
#include "core/ascii.h"

#include <memory>

#include "text/unicode_library.h"

namespace ostrel::worker::text {

std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t extra;
  char32_t cp;
  char32_t least;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() - i <= extra) return std::nullopt;
  for (std::size_t k = 1; k <= extra; ++k) {
    unsigned char c = byte(i + k);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += extra + 1;
  return cp;
}

std::optional<std::vector<char32_t>> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto cp = next_code_point(text, i);
    if (!cp) return std::nullopt;
    out.push_back(*cp);
  }
  return out;
}

std::optional<std::size_t> char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    if (!next_code_point(text, i)) return std::nullopt;
  }
  return count;
}

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool unicode_uppercase(char32_t c) {
  return unicode_library().has_binary_property(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

std::optional<std::string_view> trim_unicode_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    auto cp = next_code_point(text, i);
    if (!cp) return std::nullopt;
    if (!unicode_space(*cp)) {
      if (begin == text.size()) begin = at;
      end = i;
    }
  }
  if (begin == text.size()) return std::string_view();
  return text.substr(begin, end - begin);
}

bool blank(std::string_view text) {
  auto trimmed = trim_unicode_space(text);
  return trimmed && trimmed->empty();
}

std::optional<std::string> first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  std::size_t cut = text.size();
  for (std::size_t n = 0; i < text.size(); ++n) {
    if (n == count && cut == text.size()) cut = i;
    if (!next_code_point(text, i)) return std::nullopt;
  }
  return std::string(text.substr(0, cut));
}

bool day_shape(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

bool ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ascii_digits(std::string_view text, std::size_t min, std::size_t max) {
  return text.size() >= min && text.size() <= max && (text.empty() || ascii_digits(text));
}

std::optional<std::string> unicode_lower(std::string_view text) {
  if (!code_points(text)) return std::nullopt;
  if (text.empty()) return std::string();
  const UnicodeLibrary& icu = unicode_library();
  // The root locale: no language-specific rules, the default full mapping.
  // One map serves every call (ICU only reads it), as a search lower-cases
  // a text per photo.
  static const UCaseMap* const map = [&icu]() -> const UCaseMap* {
    UErrorCode opened = U_ZERO_ERROR;
    UCaseMap* made = icu.case_map_open("", 0, &opened);
    return U_FAILURE(opened) ? nullptr : made;
  }();
  if (map == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // Lower-casing grows a text at most threefold in UTF-8.
  std::string out(text.size() * 3 + 4, '\0');
  int32_t length = icu.utf8_to_lower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                        static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status) || length < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string like_pattern(std::string_view query) {
  std::string out = "%";
  for (char c : query) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('%');
  return out;
}

bool free_of_controls(std::string_view text) {
  auto points = code_points(text);
  if (!points) return false;
  for (char32_t c : *points) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

}  // namespace ostrel::worker::text
