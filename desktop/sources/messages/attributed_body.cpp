#include "desktop/sources/messages/attributed_body.h"

#include <cstdint>

#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::message_archive_read {

namespace {

using namespace local_messages;

constexpr std::string_view kClassName = "NSString";
constexpr std::size_t kMarkerWindow = 16;
constexpr std::uint8_t kMarker = '+';
constexpr std::uint8_t kTwoByteLength = 0x81;
constexpr std::uint8_t kFourByteLength = 0x82;

}  // namespace

std::optional<std::string> decode_attributed_body(ByteView b) {
  const std::size_t n = b.size();
  if (n < kClassName.size()) return std::nullopt;
  std::size_t i = 0;
  bool found = false;
  for (; i + kClassName.size() <= n; ++i) {
    if (std::string_view(reinterpret_cast<const char*>(b.data() + i), kClassName.size()) == kClassName) {
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;

  std::size_t p = i + kClassName.size();
  const std::size_t last = i + kClassName.size() + kMarkerWindow - 1;
  while (p <= last && p < n && b[p] != kMarker) ++p;
  if (p > last || p >= n) return std::nullopt;

  if (p + 1 >= n) return std::nullopt;
  const std::uint8_t l = b[p + 1];
  std::uint64_t length;
  std::size_t start;
  if (l < 0x80) {
    length = l;
    start = p + 2;
  } else if (l == kTwoByteLength) {
    if (p + 3 >= n) return std::nullopt;
    length = std::uint64_t(b[p + 2]) | std::uint64_t(b[p + 3]) << 8;
    start = p + 4;
  } else if (l == kFourByteLength) {
    if (p + 5 >= n) return std::nullopt;
    length = std::uint64_t(b[p + 2]) | std::uint64_t(b[p + 3]) << 8 | std::uint64_t(b[p + 4]) << 16 |
             std::uint64_t(b[p + 5]) << 24;
    start = p + 6;
  } else {
    return std::nullopt;
  }
  if (length < 1 || length > kMaxBodyStringBytes || start > n || length > n - start) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(b.data() + start), length);
  if (!valid_utf8(text)) return std::nullopt;
  return clean_text(text);
}

std::optional<std::string> clean_text(std::string_view text) {
  return cleaned_text(text, kMaxArchiveTextChars, ReplacementCharacter::Keep);
}

}  // namespace ostrel::message_archive_read
