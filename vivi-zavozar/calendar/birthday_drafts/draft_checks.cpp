#include "calendar/birthday_drafts/draft_checks.h"

#include <algorithm>
#include <array>
#include <string>

#include "text/text_rules.h"

namespace ostrel::worker::birthday_drafts {

namespace {

using json::Json;

constexpr std::size_t kPersonIdChars = 36;
constexpr std::size_t kDateChars = 10;

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// `text` has `size` characters, "-" exactly at the (0-based) `dashes` and
// `other` characters everywhere else.
template <std::size_t N>
bool dashed(std::string_view text, std::size_t size, const std::array<std::size_t, N>& dashes, bool (*other)(char)) {
  if (text.size() != size) return false;
  for (std::size_t i = 0; i < size; ++i) {
    bool dash = std::find(dashes.begin(), dashes.end(), i) != dashes.end();
    if (dash ? text[i] != '-' : !other(text[i])) return false;
  }
  return true;
}

bool positive_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    return v > 0 && v <= static_cast<std::uint64_t>(INT64_MAX);
  }
  return value.is_number_integer() && value.get<std::int64_t>() > 0;
}

}  // namespace

bool valid_key(std::string_view key) {
  auto first = key.find(':');
  if (first == std::string_view::npos) return false;
  auto second = key.find(':', first + 1);
  if (second == std::string_view::npos || key.find(':', second + 1) != std::string_view::npos) return false;
  return key.substr(0, first) == "person" &&
         dashed(key.substr(first + 1, second - first - 1), kPersonIdChars, std::array<std::size_t, 4>{8, 13, 18, 23},
                hex_digit) &&
         dashed(key.substr(second + 1), kDateChars, std::array<std::size_t, 2>{4, 7}, digit);
}

bool valid_draft(const Json& value) {
  static constexpr std::array<std::string_view, 5> kMembers = {"at", "text", "origin", "summary", "channel"};
  if (!value.is_object()) return false;
  for (const auto& [key, member] : value.items()) {
    if (std::find(kMembers.begin(), kMembers.end(), key) == kMembers.end()) return false;
  }
  if (auto origin = value.find("origin"); origin != value.end() && !origin->is_null()) {
    if (!origin->is_string()) return false;
    const auto& o = origin->get_ref<const std::string&>();
    if (o.size() != kPersonIdChars || !std::all_of(o.begin(), o.end(), [](char c) { return hex_digit(c) || c == '-'; })) {
      return false;
    }
  }
  auto text_value = value.find("text");
  if (text_value == value.end() || !text_value->is_string() || text::blank(text_value->get_ref<const std::string&>())) {
    return false;
  }
  if (auto summary = value.find("summary"); summary != value.end() && !summary->is_string()) return false;
  if (auto at = value.find("at"); at == value.end() || !positive_integer(*at)) return false;
  if (auto channel = value.find("channel"); channel != value.end() && !channel->is_boolean()) return false;
  return true;
}

}  // namespace ostrel::worker::birthday_drafts
