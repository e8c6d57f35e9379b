#include "desktop/replies/ostrel_inbox/timeline_fields.h"

#include <algorithm>

#include <date/date.h>

#include "desktop/sources/messages/unicode_text.h"
#include "desktop/shell/web_address.h"

namespace ostrel::ostrel_timeline {
namespace {

using json::Json;
namespace text_rules = local_messages;

// Reads `width_min` to `width_max` decimal digits at `at`.
std::optional<int> digits(std::string_view s, std::size_t& at, std::size_t width_min, std::size_t width_max) {
  int value = 0;
  std::size_t taken = 0;
  while (at < s.size() && taken < width_max && s[at] >= '0' && s[at] <= '9') {
    value = value * 10 + (s[at] - '0');
    ++at;
    ++taken;
  }
  if (taken < width_min) return std::nullopt;
  return value;
}

bool expect(std::string_view s, std::size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

// A time of day in one or two digits per field; seconds may name a leap second.
std::optional<std::string> time_of_day(std::string_view s, bool with_seconds) {
  std::size_t at = 0;
  auto hours = digits(s, at, 1, 2);
  if (!hours || !expect(s, at, ':')) return std::nullopt;
  auto minutes = digits(s, at, 1, 2);
  if (!minutes) return std::nullopt;
  if (with_seconds) {
    if (!expect(s, at, ':')) return std::nullopt;
    auto seconds = digits(s, at, 1, 2);
    if (!seconds || *seconds > 60) return std::nullopt;
  }
  if (at != s.size() || *hours > 23 || *minutes > 59) return std::nullopt;
  char out[6];
  out[0] = static_cast<char>('0' + *hours / 10);
  out[1] = static_cast<char>('0' + *hours % 10);
  out[2] = ':';
  out[3] = static_cast<char>('0' + *minutes / 10);
  out[4] = static_cast<char>('0' + *minutes % 10);
  out[5] = '\0';
  return std::string(out);
}

}  // namespace

bool is_date(std::string_view s) {
  if (s.size() != 10) return false;
  std::size_t at = 0;
  auto year = digits(s, at, 4, 4);
  if (!year || !expect(s, at, '-')) return false;
  auto month = digits(s, at, 2, 2);
  if (!month || !expect(s, at, '-')) return false;
  auto day = digits(s, at, 2, 2);
  if (!day) return false;
  return date::year_month_day{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                              date::day{static_cast<unsigned>(*day)}}
      .ok();
}

std::expected<std::string, std::string> path(const std::optional<std::string>& end,
                                             std::optional<std::uint32_t> days) {
  if (end && !is_date(*end)) return std::unexpected(std::string(kInvalidDateText));
  if (days && (*days < 1 || *days > kMaxDays)) return std::unexpected(std::string(kInvalidLengthText));
  std::string out = "desktop/timeline";
  if (!end && !days) return out;
  out += '?';
  if (end) out += "end=" + *end;
  if (end && days) out += '&';
  if (days) out += "days=" + std::to_string(*days);
  return out;
}

std::optional<std::string> text(const Json& value, std::size_t max) {
  if (!value.is_string()) return std::nullopt;
  auto decoded = text_rules::decode_utf8(value.get_ref<const std::string&>());
  if (!decoded) return std::nullopt;
  std::u32string kept;
  kept.reserve(decoded->size());
  for (char32_t c : *decoded) {
    if (c != U'\n' && text_rules::is_control(c)) continue;
    kept += c;
  }
  std::u32string trimmed = text_rules::trim(kept);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() > max) trimmed.resize(max);
  return text_rules::encode_utf8(trimmed);
}

std::optional<std::string> clock(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& s = value.get_ref<const std::string&>();
  if (auto full = time_of_day(s, true)) return full;
  return time_of_day(s, false);
}

std::optional<std::string> https(const Json& value) {
  if (!value.is_string() || !text_rules::valid_utf8(value.get_ref<const std::string&>())) return std::nullopt;
  std::string trimmed = text_rules::trim(std::string_view(value.get_ref<const std::string&>()));
  if (trimmed.size() > kMaxLinkBytes) return std::nullopt;
  auto decoded = text_rules::decode_utf8(trimmed);
  for (char32_t c : *decoded) {
    if (text_rules::is_control(c) || c == U'\\') return std::nullopt;
  }
  auto address = web_address::parse(trimmed);
  if (!address || address->scheme != "https" || !address->host || address->host->empty()) return std::nullopt;
  return trimmed;
}

std::string currency(const Json& value) {
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    if (s.size() == 3 && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return s;
  }
  return "USD";
}

}  // namespace ostrel::ostrel_timeline
