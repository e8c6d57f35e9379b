#include "desktop/sources/linkedin/export_text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/ascii.h"
#include "desktop/shell/site_windows.h"

namespace ostrel::linkedin {

namespace {

bool is_control(char32_t c) { return (c <= 0x1F && c != 0x0A) || (c >= 0x7F && c <= 0x9F); }

// One scalar from `at`, advancing it; a byte that starts no valid sequence
// is taken alone as U+FFFD.
char32_t next_scalar(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(at);
  if (first < 0x80) {
    ++at;
    return first;
  }
  std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size() || first > 0xF4 || first == 0xC0 || first == 0xC1) {
    ++at;
    return 0xFFFD;
  }
  char32_t value = first & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    value = (value << 6) | (next & 0x3F);
  }
  const bool overlong = (length == 2 && value < 0x80) || (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
  if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++at;
    return 0xFFFD;
  }
  at += length;
  return value;
}

}  // namespace

std::string clean(std::string_view text) { return site_windows::fold_white(text); }

std::string clip(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size() && count < limit;) {
    std::size_t start = at;
    char32_t c = next_scalar(text, at);
    if (is_control(c)) continue;
    out.append(text.substr(start, at - start));
    ++count;
  }
  return out;
}

std::optional<std::string> field(const json::Json& object, std::string_view name, std::size_t limit) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(std::string(name));
  if (found == object.end() || !found->is_string()) return std::nullopt;
  std::string value = clip(clean(found->get_ref<const std::string&>()), limit);
  if (value.empty()) return std::nullopt;
  return value;
}

std::string lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_lower(text);
  icu::UnicodeString value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  value.toLower(icu::Locale::getRoot());
  std::string out;
  value.toUTF8String(out);
  return out;
}

std::string_view trim(std::string_view text) { return site_windows::trim_white(text); }

std::string_view cut_bytes(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t start = at;
    char32_t c = next_scalar(bytes, at);
    if (c == 0xFFFD && !(at - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

}  // namespace ostrel::linkedin
