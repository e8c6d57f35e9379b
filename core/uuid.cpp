#include "core/uuid.h"

#include "core/bytes.h"
#include "core/crypto.h"
#include "core/percent.h"

namespace ostrel::uuid {

namespace {

constexpr char kUrnPrefix[] = "urn:uuid:";
constexpr std::size_t kHyphens[] = {8, 13, 18, 23};

std::optional<Uuid> parse_digits(std::string_view digits) {
  if (digits.size() != 32) return std::nullopt;
  Uuid id{};
  for (std::size_t i = 0; i < 16; ++i) {
    int high = percent::hex_value(digits[2 * i]);
    int low = percent::hex_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return id;
}

std::optional<Uuid> parse_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen_place = false;
    for (std::size_t h : kHyphens) hyphen_place |= h == i;
    if (hyphen_place != (text[i] == '-')) return std::nullopt;
    if (!hyphen_place) digits.push_back(text[i]);
  }
  return parse_digits(digits);
}

}  // namespace

std::expected<Uuid, std::string> random() {
  auto bytes = crypto::random_bytes(16);
  if (!bytes) return std::unexpected(bytes.error());
  Uuid id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = (*bytes)[i];
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);  // version 4
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);  // the standard's variant
  return id;
}

std::string simple(const Uuid& id) { return to_hex(ByteView(id.data(), id.size())); }

std::string hyphenated(const Uuid& id) {
  std::string digits = simple(id);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(digits[i]);
  }
  return out;
}

std::optional<Uuid> parse(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_digits(text);
    case 36:
      return parse_hyphenated(text);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_hyphenated(text.substr(1, 36));
    case 45:
      if (!text.starts_with(kUrnPrefix)) return std::nullopt;
      return parse_hyphenated(text.substr(9));
    default:
      return std::nullopt;
  }
}

}  // namespace ostrel::uuid
