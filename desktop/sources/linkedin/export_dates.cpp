#include "desktop/sources/linkedin/export_dates.h"

#include <array>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>

#include "desktop/sources/linkedin/export_text.h"

namespace ostrel::linkedin {

namespace {

struct MonthName {
  std::string_view prefix;
  int month;
};

constexpr std::array<MonthName, 32> kMonthNames = {{
    {"jan", 1}, {"ene", 1}, {"gen", 1}, {"jän", 1}, {"feb", 2}, {"fév", 2}, {"fev", 2}, {"mar", 3},
    {"mär", 3}, {"apr", 4}, {"avr", 4}, {"abr", 4}, {"may", 5}, {"mai", 5}, {"mag", 5}, {"jun", 6},
    {"juin", 6}, {"jul", 7}, {"juil", 7}, {"lug", 7}, {"aug", 8}, {"aoû", 8}, {"ago", 8}, {"sep", 9},
    {"set", 9}, {"oct", 10}, {"okt", 10}, {"ott", 10}, {"nov", 11}, {"dec", 12}, {"dez", 12}, {"déc", 12},
}};

// Digits more than this never make a date, so longer numbers are refused
// before they could overflow.
constexpr std::size_t kMaxDigits = 9;

// A decimal number with an optional leading sign ("+" always, "-" only
// where `minus` allows it).
std::optional<long long> number(std::string_view text, bool minus) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (minus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > kMaxDigits) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::string_view strip_trailing(std::string_view text, char c) {
  while (text.ends_with(c)) text.remove_suffix(1);
  return text;
}

std::optional<std::string> day_text(long long year, long long month_number, long long day) {
  if (year < kFirstYear || year > kLastYear || month_number < 1 || month_number > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  date::year_month_day ymd{date::year(static_cast<int>(year)), date::month(static_cast<unsigned>(month_number)),
                           date::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", year, month_number, day);
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    std::size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

bool iso_day(std::string_view ten) {
  for (std::size_t i = 0; i < 10; ++i) {
    if (i == 4 || i == 7) {
      if (ten[i] != '-') return false;
    } else if (ten[i] < '0' || ten[i] > '9') {
      return false;
    }
  }
  return true;
}

// Reads `count` digits at `at` (advancing it).
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t least, std::size_t most) {
  std::size_t start = at;
  int value = 0;
  while (at < text.size() && at - start < most && text[at] >= '0' && text[at] <= '9') value = value * 10 + (text[at++] - '0');
  if (at - start < least) return std::nullopt;
  return value;
}

bool take(std::string_view text, std::size_t& at, char c) {
  if (at < text.size() && text[at] == c) {
    ++at;
    return true;
  }
  return false;
}

struct Clock {
  int year, month, day, hour, minute, second;
  std::size_t end;
};

// "YYYY-MM-DD" then `separator` and "HH:MM", then ":SS" when `seconds`.
std::optional<Clock> clock_of(std::string_view text, std::string_view separators, bool seconds) {
  Clock c{};
  std::size_t at = 0;
  auto y = digits(text, at, 4, 4);
  if (!y || !take(text, at, '-')) return std::nullopt;
  auto mo = digits(text, at, 1, 2);
  if (!mo || !take(text, at, '-')) return std::nullopt;
  auto d = digits(text, at, 1, 2);
  if (!d || at >= text.size() || separators.find(text[at]) == std::string_view::npos) return std::nullopt;
  ++at;
  auto h = digits(text, at, 1, 2);
  if (!h || !take(text, at, ':')) return std::nullopt;
  auto mi = digits(text, at, 1, 2);
  if (!mi) return std::nullopt;
  int s = 0;
  if (seconds) {
    if (!take(text, at, ':')) return std::nullopt;
    auto sv = digits(text, at, 1, 2);
    if (!sv) return std::nullopt;
    s = *sv;
  }
  c = Clock{*y, *mo, *d, *h, *mi, s, at};
  return c;
}

std::optional<std::int64_t> seconds_of(const Clock& c, std::int64_t offset) {
  date::year_month_day ymd{date::year(c.year), date::month(static_cast<unsigned>(c.month)),
                           date::day(static_cast<unsigned>(c.day))};
  if (!ymd.ok() || c.hour > 23 || c.minute > 59 || c.second > 60) return std::nullopt;
  std::int64_t days = date::sys_days(ymd).time_since_epoch().count();
  return days * 86'400 + c.hour * 3'600 + c.minute * 60 + c.second - offset;
}

std::optional<std::int64_t> rfc3339(std::string_view text) {
  auto c = clock_of(text, "Tt ", true);
  if (!c) return std::nullopt;
  std::size_t at = c->end;
  if (take(text, at, '.')) {
    std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (take(text, at, 'Z') || take(text, at, 'z')) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int sign = text[at] == '-' ? -1 : 1;
    ++at;
    auto h = digits(text, at, 2, 2);
    if (!h || !take(text, at, ':')) return std::nullopt;
    auto m = digits(text, at, 2, 2);
    if (!m || *h > 23 || *m > 59) return std::nullopt;
    offset = sign * (*h * 3'600 + *m * 60);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  return seconds_of(*c, offset);
}

}  // namespace

std::optional<int> month(std::string_view word) {
  const std::string name = lower(strip_trailing(word, '.'));
  std::optional<int> found;
  std::size_t longest = 0;
  for (const MonthName& entry : kMonthNames) {
    if (name.starts_with(entry.prefix) && entry.prefix.size() > longest) {
      longest = entry.prefix.size();
      found = entry.month;
    }
  }
  return found;
}

std::optional<std::string> parse_day(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  const std::vector<std::string_view> words = words_of(text);
  if (words.size() == 3) {
    auto day = number(strip_trailing(words[0], '.'), false);
    auto named = month(words[1]);
    auto year = number(words[2], true);
    if (day && named && year) return day_text(*year, *named, *day);
    named = month(words[0]);
    day = number(strip_trailing(words[1], ','), false);
    if (named && day && year) return day_text(*year, *named, *day);
  }
  if (text.size() >= 10 && (text.size() == 10 || (static_cast<unsigned char>(text[10]) & 0xC0) != 0x80) && text[4] == '-') {
    if (!iso_day(text.substr(0, 10))) return std::nullopt;
    return day_text(*number(text.substr(0, 4), false), *number(text.substr(5, 2), false), *number(text.substr(8, 2), false));
  }
  if (std::size_t first = text.find('/'); first != std::string_view::npos) {
    std::size_t second = text.find('/', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto month_number = number(text.substr(0, first), false);
    auto day = number(text.substr(first + 1, second - first - 1), false);
    std::string_view year_part = text.substr(second + 1);
    auto year = number(year_part, true);
    if (!month_number || !day || !year) return std::nullopt;
    if (year_part.size() == 2) *year += 2000;
    return day_text(*year, *month_number, *day);
  }
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    std::size_t dot = text.find('.', at);
    parts.push_back(text.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  if (parts.size() != 3 || parts[2].size() != 4) return std::nullopt;
  auto day = number(parts[0], false);
  auto month_number = number(parts[1], false);
  auto year = number(parts[2], true);
  if (!day || !month_number || !year) return std::nullopt;
  return day_text(*year, *month_number, *day);
}

std::optional<std::int64_t> parse_message_time(std::string_view text) {
  if (auto at = rfc3339(text)) return at;
  while (text.ends_with(" UTC")) text.remove_suffix(4);
  while (text.ends_with(" GMT")) text.remove_suffix(4);
  while (text.ends_with('Z')) text.remove_suffix(1);
  text = trim(text);
  // "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M:%S", then the
  // first with a fraction of a second (dropped).
  if (auto c = clock_of(text, " ", true); c && c->end == text.size()) return seconds_of(*c, 0);
  if (auto c = clock_of(text, " ", false); c && c->end == text.size()) return seconds_of(*c, 0);
  if (auto c = clock_of(text, "T", true); c && c->end == text.size()) return seconds_of(*c, 0);
  if (auto c = clock_of(text, " ", true); c && c->end < text.size() && text[c->end] == '.') {
    std::size_t at = c->end + 1;
    std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at > start && at == text.size()) return seconds_of(*c, 0);
  }
  return std::nullopt;
}

}  // namespace ostrel::linkedin
