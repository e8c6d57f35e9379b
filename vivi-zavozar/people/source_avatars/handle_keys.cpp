#include "people/source_avatars/handle_keys.h"

#include <algorithm>

#include "store/replica.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker::source_avatars {

namespace {

constexpr std::string_view kPhonePrefix = "phone:+";
constexpr std::string_view kEmailPrefix = "email:";
constexpr std::size_t kMaxInstagramDigits = 20;
constexpr std::size_t kMaxKeyBytes = 330;
constexpr std::size_t kMinPhoneDigits = 7;
constexpr std::size_t kMaxPhoneDigits = 15;
constexpr std::size_t kMaxOriginBytes = 128;
constexpr std::size_t kDigestCharacters = 64;
constexpr std::string_view kHandleHashLabel = "source-avatar";

bool key_character_ok(char32_t c) {
  return c >= 0x21 && !(c >= 0x7F && c <= 0x9F) && !text::unicode_space(c);
}

bool address_ok(std::string_view address) {
  auto at = address.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view domain = address.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.find('@') != std::string_view::npos) return false;
  auto lower = text::unicode_lower(address);
  return lower && *lower == address;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool source_ok(std::string_view source) {
  return source == "instagram" || source == "imessage" || source == "whatsapp" || source == "contacts";
}

bool handle_key_ok(std::string_view key) {
  if (key.starts_with(kInstagramPrefix)) {
    return text::ascii_digits(key.substr(kInstagramPrefix.size()), 1, kMaxInstagramDigits);
  }
  if (key.empty() || key.size() > kMaxKeyBytes) return false;
  auto points = text::code_points(key);
  if (!points || !std::all_of(points->begin(), points->end(), key_character_ok)) return false;
  if (key.starts_with(kPhonePrefix)) {
    std::string_view digits = key.substr(kPhonePrefix.size());
    return text::ascii_digits(digits, kMinPhoneDigits, kMaxPhoneDigits) && digits.front() != '0';
  }
  if (key.starts_with(kEmailPrefix)) return address_ok(key.substr(kEmailPrefix.size()));
  return false;
}

bool key_fits(std::string_view source, std::string_view key) {
  return key.starts_with(kInstagramPrefix) == (source == "instagram");
}

bool origin_ok(std::string_view origin) {
  if (origin.empty() || origin.size() > kMaxOriginBytes) return false;
  for (char c : origin) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool digest_ok(std::string_view digest) {
  if (digest.size() != kDigestCharacters) return false;
  for (char c : digest) {
    if (hex_value(c) < 0) return false;
  }
  return true;
}

std::optional<Bytes> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hex_value(text[i]);
    int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

Result<std::string> source_avatar_handle_hash(Replica& replica, std::string_view source, std::string_view key) {
  if (!source_ok(source) || !handle_key_ok(key) || !key_fits(source, key)) return std::unexpected(Error::InvalidPage);
  auto secret = replica.reply_key();
  if (!secret) return std::unexpected(secret.error());
  return keyed_id(secret->view(), kHandleHashLabel, {source, key});
}

}  // namespace ostrel::worker::source_avatars
