#include "store/cipher_version.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::worker {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string_view first_word(std::string_view text) {
  auto start = text.find_first_not_of(kWhiteSpace);
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  return text.substr(0, text.find_first_of(kWhiteSpace));
}

// Digits only, and small enough to be a version number.
std::optional<std::uint32_t> unsigned_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

bool cipher_version_usable(std::string_view version) {
  std::vector<std::uint32_t> numbers;
  std::string_view rest = first_word(version);
  for (;;) {
    auto dot = rest.find('.');
    if (auto number = unsigned_number(rest.substr(0, dot))) numbers.push_back(*number);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return numbers.size() == 3 && numbers[0] == kCipherMajorVersion && numbers[1] >= kLeastCipherMinorVersion;
}

}  // namespace ostrel::worker
