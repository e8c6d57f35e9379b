#include "desktop/assistant/overnight_pipeline/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace ostrel::overnight::text {

namespace {

// The character at `i` and the index after it; invalid bytes count one each.
UChar32 next(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  int32_t at = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, static_cast<int32_t>(text.size()), c);
  i = static_cast<std::size_t>(at);
  return c;
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t after = start;
    if (!u_isUWhiteSpace(next(text, after))) break;
    start = after;
  }
  std::size_t end = start;
  std::size_t last_end = start;
  while (end < text.size()) {
    std::size_t after = end;
    const UChar32 c = next(text, after);
    if (!u_isUWhiteSpace(c)) last_end = after;
    end = after;
  }
  return text.substr(start, last_end - start);
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) next(text, i);
  return std::string(text.substr(0, i));
}

std::string first_bytes(std::string_view text, std::size_t bytes) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t after = i;
    next(text, after);
    if (after > bytes) break;
    i = after;
  }
  return std::string(text.substr(0, i));
}

std::string lower(std::string_view text) {
  icu::UnicodeString value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  value.toLower(icu::Locale::getRoot());
  std::string out;
  value.toUTF8String(out);
  return out;
}

bool has_control(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const UChar32 c = next(text, i);
    if ((c >= 0 && c < 0x20) || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

const json::Json* member(const json::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> member_text(const json::Json& object, std::string_view key) {
  const json::Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace ostrel::overnight::text
