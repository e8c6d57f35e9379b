#include "desktop/assistant/ai_usage/usage_limits.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <string>

namespace ostrel::ostrel_ai_usage::limits {

namespace {

constexpr std::array<std::string_view, 3> kContextSize = {"context length", "context window", "maximum context"};

// Every phrase that marks a usage limit, spelled out: "quota" also covers
// "insufficient_quota", and "usage_limit" covers "usage_limit_exceeded".
constexpr std::array<std::string_view, 14> kLimitPhrases = {
    "usage limit",       "usage_limit",           "rate limit",           "rate_limit",
    "hit your limit",    "hit your weekly limit", "hit your session limit", "hit your daily limit",
    "hit your monthly limit", "limit reached",    "quota",                "too many requests",
    "out of credits",    "out of usage",
};

constexpr std::string_view kStatus = "429";

// Full Unicode lower-casing: the Kelvin sign lowers to "k", so a "weeKly"
// written with it still reads as "weekly".
std::string full_lower(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// A word character as Unicode regular expressions define it: letters,
// marks, decimal digits, connector punctuation and the join controls.
bool is_word(UChar32 c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL)) return true;
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

bool word_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_PREV(bytes, 0, i, c);
  return is_word(c);
}

bool word_after(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(bytes, i, static_cast<std::int32_t>(text.size()), c);
  return is_word(c);
}

bool has_whole_status(std::string_view text) {
  for (auto at = text.find(kStatus); at != std::string_view::npos; at = text.find(kStatus, at + 1)) {
    if (!word_before(text, at) && !word_after(text, at + kStatus.size())) return true;
  }
  return false;
}

}  // namespace

bool is_usage_limit_error(std::string_view text) {
  const std::string lowered = full_lower(text);
  for (auto phrase : kContextSize) {
    if (lowered.find(phrase) != std::string::npos) return false;
  }
  for (auto phrase : kLimitPhrases) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  return has_whole_status(lowered);
}

}  // namespace ostrel::ostrel_ai_usage::limits
