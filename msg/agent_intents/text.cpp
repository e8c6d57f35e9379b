#include "msg/agent_intents/text.h"

#include <array>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace ostrel::msg::agent_intents {

namespace {

struct Range {
  UChar32 first;
  UChar32 last;
};

// Control, invisible, format and bidirectional characters and the other
// code points that can hide or disguise what a text says.
constexpr std::array<Range, 16> kBanned = {{
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C},
    {0x115F, 0x1160}, {0x17B4, 0x17B5}, {0x180E, 0x180E}, {0x200B, 0x200F}, {0x202A, 0x202E},
    {0x2060, 0x206F}, {0x3164, 0x3164}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFF},
    {0xE0000, 0xE007F},
}};

bool banned(UChar32 c) {
  for (const auto& r : kBanned) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 8> kUrlMarks = {"://", "www.", "http:", "https:", "mailto:", "tel:",
                                                       "javascript:", "data:"};

}  // namespace

bool safe_text(std::string_view text, std::size_t max_chars, bool urls_allowed) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  std::size_t count = 0;
  UChar32 first = -1;
  UChar32 last = -1;
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || banned(c)) return false;
    if (first < 0) first = c;
    last = c;
    if (++count > max_chars) return false;
  }
  if (count == 0) return false;
  if (u_hasBinaryProperty(first, UCHAR_WHITE_SPACE) || u_hasBinaryProperty(last, UCHAR_WHITE_SPACE)) return false;
  return urls_allowed || !looks_like_url(text);
}

bool looks_like_url(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (auto mark : kUrlMarks) {
    if (lowered.find(mark) != std::string::npos) return true;
  }
  return false;
}

Decoded<std::optional<std::string>> get_opt_text(Reader& reader, std::size_t max_chars, std::string_view label,
                                                 bool urls_allowed) {
  auto present = reader.flag();
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::optional<std::string>{};
  auto text = reader.str(4 * max_chars, label);
  if (!text) return std::unexpected(text.error());
  if (!safe_text(*text, max_chars, urls_allowed)) return std::unexpected(DecodeError::invalid(label));
  return std::optional<std::string>{std::string(*text)};
}

}  // namespace ostrel::msg::agent_intents
