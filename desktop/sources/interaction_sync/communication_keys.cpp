#include "desktop/sources/interaction_sync/communication_keys.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/uuid.h"

namespace ostrel::recent_interactions {
namespace {

constexpr std::string_view kLidSuffix = "@lid";
constexpr std::string_view kSignalPrefix = "signal:";
constexpr std::string_view kTelegramPrefix = "telegram:user:";
constexpr std::size_t kMinPhoneBytes = 8;   // "+" and 7 digits
constexpr std::size_t kMaxPhoneBytes = 16;  // "+" and 15 digits
constexpr std::size_t kUuidChars = 36;
constexpr std::size_t kMaxTelegramDigits = 20;

// One code point of UTF-8 text at `at`, with its length; an invalid byte
// reads as itself (never white space) so that no text is dropped unseen.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || at + len > text.size()) return {0xFFFD, 1};
  if (len == 1) return {b, 1};
  char32_t cp = b & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(text[at + i]);
    if ((c & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

bool white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!ascii_digit(c)) return false;
  }
  return true;
}

std::optional<std::string> phone_key(std::string_view value) {
  std::string kept;
  for (char c : value) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '(' || c == ')' || c == '-' || c == '.') continue;
    kept.push_back(c);
  }
  if (kept.size() < kMinPhoneBytes || kept.size() > kMaxPhoneBytes || kept[0] != '+' || kept[1] == '0') {
    return std::nullopt;
  }
  if (!all_digits(std::string_view(kept).substr(1))) return std::nullopt;
  return "phone:" + kept;
}

std::optional<std::string> email_key(std::string_view value, std::size_t at) {
  if (at == 0) return std::nullopt;
  const std::string_view domain = value.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.find('@') != std::string_view::npos) return std::nullopt;
  if (has_white(value)) return std::nullopt;
  return "email:" + unicode_lower(value);
}

bool control_or_white(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, len] = decode(text, at);
    if (cp <= 0x20 || (cp >= 0x7F && cp <= 0x9F) || white(cp)) return true;
    at += len;
  }
  return false;
}

}  // namespace

std::string_view trim_white(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto [cp, len] = decode(text, start);
    if (!white(cp)) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last code point.
    std::size_t at = end - 1;
    while (at > start && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    auto [cp, len] = decode(text, at);
    if (at + len != end || !white(cp)) break;
    end = at;
  }
  return text.substr(start, end - start);
}

bool has_white(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, len] = decode(text, at);
    if (white(cp)) return true;
    at += len;
  }
  return false;
}

std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::optional<std::string> communication_key(std::string_view handle) {
  const std::string_view trimmed = trim_white(handle);
  std::string value(trimmed);
  if (trimmed.size() >= kWhatsAppPersonalSuffix.size() && trimmed.ends_with(kWhatsAppPersonalSuffix)) {
    value.assign(1, '+');
    value.append(trimmed.substr(0, trimmed.size() - kWhatsAppPersonalSuffix.size()));
  }
  if (value.find(kLidSuffix) != std::string::npos || value.find(kWhatsAppGroupSuffix) != std::string::npos) {
    return std::nullopt;
  }
  const std::size_t at = value.find('@');
  if (at == std::string::npos) return phone_key(value);
  return email_key(value, at);
}

std::optional<std::string> link_key(std::string_view handle) {
  if (auto key = communication_key(handle)) return key;
  const std::string_view text = trim_white(handle);
  if (text.empty() || text.size() > kMaxLinkHandleBytes || control_or_white(text)) return std::nullopt;

  if (text.size() < kLidSuffix.size()) return std::nullopt;
  if (text.ends_with(kLidSuffix)) {
    const std::string_view id = text.substr(0, text.size() - kLidSuffix.size());
    if (id.empty()) return std::nullopt;
    for (char c : id) {
      if (!ascii_alnum(c)) return std::nullopt;
    }
    // Letters, digits and "@lid": ASCII lower-casing is the whole mapping.
    std::string key = "whatsapp-lid:";
    for (char c : text) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return key;
  }

  if (text.size() < kSignalPrefix.size()) return std::nullopt;
  if (text.starts_with(kSignalPrefix)) {
    const std::string_view rest = text.substr(kSignalPrefix.size());
    if (rest.size() != kUuidChars) return std::nullopt;
    auto uuid = uuid::parse(rest);
    if (!uuid) return std::nullopt;
    return std::string(kSignalPrefix) + uuid::hyphenated(*uuid);
  }

  if (text.size() < kTelegramPrefix.size()) return std::nullopt;
  if (text.starts_with(kTelegramPrefix)) {
    const std::string_view digits = text.substr(kTelegramPrefix.size());
    if (digits.empty() || digits.size() > kMaxTelegramDigits || !all_digits(digits)) return std::nullopt;
    return std::string(text);
  }
  return std::nullopt;
}

}  // namespace ostrel::recent_interactions
