#include "desktop/assistant/ai_usage/usage_limits.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace ostrel::ostrel_ai_usage::limits {
namespace {

constexpr char kDated[] =
    R"((?i)(?:try again (?:at|after)|resets?(?: at| on)?)\s+(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\.?\s+(\d{1,2})(?:st|nd|rd|th)?,?\s*(\d{4})?,?\s*(?:at\s+)?(\d{1,2})(?::(\d{2}))?\s*(am|pm)?)";
constexpr char kTime[] = R"((?i)(?:try again (?:at|after)|resets?(?: at)?)\s+(\d{1,2})(?::(\d{2}))?\s*(am|pm))";
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr auto kPastMargin = std::chrono::hours(24);

struct Patterns {
  std::unique_ptr<icu::RegexPattern> dated;
  std::unique_ptr<icu::RegexPattern> time;
};

std::unique_ptr<icu::RegexPattern> compile(const char* source) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), where, status));
  if (U_FAILURE(status)) return nullptr;
  return p;
}

// Compiled once, shared read-only; each search makes its own matcher.
const Patterns& patterns() {
  static const Patterns compiled{compile(kDated), compile(kTime)};
  return compiled;
}

struct Match {
  std::array<std::optional<std::string>, 7> groups;
};

std::optional<Match> search(const icu::RegexPattern* pattern, const icu::UnicodeString& text) {
  if (pattern == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
  if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) return std::nullopt;
  Match out;
  const int count = std::min<int>(m->groupCount(), 6);
  for (int g = 1; g <= count; ++g) {
    if (m->start(g, status) < 0 || U_FAILURE(status)) {
      status = U_ZERO_ERROR;
      continue;
    }
    std::string utf8;
    m->group(g, status).toUTF8String(utf8);
    if (U_FAILURE(status)) return std::nullopt;
    out.groups[g] = std::move(utf8);
  }
  return out;
}

// ASCII digits only: `\d` also accepts other scripts' digits.
std::optional<unsigned> number(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Applies am/pm to an hour; none when a 12-hour clock reads past 12.
std::optional<unsigned> clock_hour(unsigned hour, const std::optional<std::string>& meridiem) {
  if (!meridiem) return hour <= 23 ? std::optional<unsigned>(hour) : std::nullopt;
  if (hour > 12) return std::nullopt;
  if (lower_ascii(*meridiem) == "pm") return hour == 12 ? 12 : hour + 12;
  return hour == 12 ? 0 : hour;
}

std::optional<Instant> dated(const Match& m, Instant now) {
  const std::string month_name = lower_ascii(m.groups[1].value_or("")).substr(0, 3);
  unsigned month = 0;
  for (unsigned i = 0; i < kMonths.size(); ++i)
    if (kMonths[i] == month_name) month = i + 1;
  auto day = number(m.groups[2]);
  auto raw_hour = number(m.groups[4]);
  if (month == 0 || !day || !raw_hour) return std::nullopt;
  auto hour = clock_hour(*raw_hour, m.groups[6]);
  if (!hour) return std::nullopt;
  unsigned minute = 0;
  if (m.groups[5]) {
    auto read = number(m.groups[5]);
    if (!read) return std::nullopt;
    minute = *read;
  }
  const int this_year = static_cast<int>(local_date(now).year());
  const auto year = number(m.groups[3]);
  auto at_year = [&](int y) -> std::optional<Instant> {
    const date::year_month_day ymd{date::year(y), date::month(month), date::day(*day)};
    if (!ymd.ok()) return std::nullopt;
    return local(ymd, *hour, minute);
  };
  if (year) return at_year(static_cast<int>(*year));
  auto instant = at_year(this_year);
  if (!instant) return std::nullopt;
  if (*instant < now - kPastMargin) return at_year(this_year + 1);
  return instant;
}

std::optional<Instant> time_of_day(const Match& m, Instant now) {
  auto raw_hour = number(m.groups[1]);
  if (!raw_hour || *raw_hour > 12) return std::nullopt;
  auto hour = clock_hour(*raw_hour, m.groups[3]);
  if (!hour) return std::nullopt;
  unsigned minute = 0;
  if (m.groups[2]) {
    auto read = number(m.groups[2]);
    if (!read) return std::nullopt;
    minute = *read;
  }
  if (*hour > 23 || minute > 59) return std::nullopt;
  const auto today = local_date(now);
  auto candidate = local(today, *hour, minute);
  if (!candidate) return std::nullopt;
  if (*candidate > now) return candidate;
  return local(date::year_month_day(date::sys_days(today) + date::days(1)), *hour, minute);
}

}  // namespace

std::optional<Instant> local(date::year_month_day day, unsigned hour, unsigned minute) {
  return local_instant(day, hour, minute);
}

std::optional<Instant> parse_reset(std::string_view text, Instant now) {
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  const auto& p = patterns();
  if (auto m = search(p.dated.get(), input)) return dated(*m, now);
  if (auto m = search(p.time.get(), input)) return time_of_day(*m, now);
  return std::nullopt;
}

}  // namespace ostrel::ostrel_ai_usage::limits
