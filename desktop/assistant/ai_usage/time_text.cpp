#include "desktop/assistant/ai_usage/time_text.h"

#include <cstdlib>
#include <limits>

#include <date/tz.h>
#include <fmt/format.h>

namespace ostrel::ostrel_ai_usage {
namespace {

using std::chrono::nanoseconds;

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

// The zone `TZ` names, when it names one; else the system's.
const date::time_zone* local_zone() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name(tz);
    if (name.front() == ':') name.remove_prefix(1);
    try {
      return date::locate_zone(name);
    } catch (const std::exception&) {
    }
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return date::locate_zone("UTC");
  }
}

constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
// The calendar years whose every instant, and a day either side, fits.
constexpr date::year kFirstYear{1679};
constexpr date::year kLastYear{2261};

}  // namespace

Instant now_utc() { return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()); }

std::optional<Instant> parse_rfc3339(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day))
    return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  if (!digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second))
    return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t count = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (count < 9) fraction = fraction * 10 + (text[at] - '0');
      ++count;
      ++at;
    }
    if (count == 0) return std::nullopt;
    for (std::size_t i = count; i < 9; ++i) fraction *= 10;
  }
  if (at >= text.size()) return std::nullopt;
  int offset_minutes = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int oh = 0, om = 0;
    if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' || !digits(text, at + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset_minutes = (oh * 60 + om) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)),
                                 date::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::nullopt;
  const auto days = date::sys_days(ymd).time_since_epoch().count();
  const std::int64_t seconds = static_cast<std::int64_t>(days) * 86400 + hour * 3600 + minute * 60 + second -
                               static_cast<std::int64_t>(offset_minutes) * 60;
  if (seconds > kMaxSeconds - 1 || seconds < -kMaxSeconds + 1) return std::nullopt;
  return Instant(nanoseconds(seconds * 1'000'000'000 + fraction));
}

std::string format_rfc3339(Instant at) {
  const auto day = date::floor<date::days>(at);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<nanoseconds> time(at - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                time.hours().count(), time.minutes().count(), time.seconds().count());
  const auto fraction = time.subseconds().count();
  if (fraction != 0) {
    if (fraction % 1'000'000 == 0)
      out += fmt::format(".{:03}", fraction / 1'000'000);
    else if (fraction % 1'000 == 0)
      out += fmt::format(".{:06}", fraction / 1'000);
    else
      out += fmt::format(".{:09}", fraction);
  }
  out += "+00:00";
  return out;
}

std::optional<Instant> from_unix_seconds(std::int64_t seconds) {
  if (seconds > kMaxSeconds || seconds < -kMaxSeconds) return std::nullopt;
  return Instant(nanoseconds(seconds * 1'000'000'000));
}

std::optional<Instant> from_unix_millis(std::int64_t millis) {
  constexpr std::int64_t kMaxMillis = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  if (millis > kMaxMillis || millis < -kMaxMillis) return std::nullopt;
  return Instant(nanoseconds(millis * 1'000'000));
}

date::year_month_day local_date(Instant at) {
  const date::zoned_time<nanoseconds> zoned(local_zone(), at);
  return date::year_month_day(date::floor<date::days>(zoned.get_local_time()));
}

std::string day_text(date::year_month_day day) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

std::string local_day(Instant at) { return day_text(local_date(at)); }

std::string utc_day(Instant at) { return day_text(date::year_month_day(date::floor<date::days>(at))); }

std::optional<Instant> local_instant(date::year_month_day day, unsigned hour, unsigned minute) {
  if (hour >= 24 || minute >= 60 || !day.ok()) return std::nullopt;
  // A year a text names may lie outside what an instant in nanoseconds holds.
  if (day.year() < kFirstYear || day.year() > kLastYear) return std::nullopt;
  const date::local_time<nanoseconds> wanted{date::local_days(day).time_since_epoch() + std::chrono::hours(hour) +
                                             std::chrono::minutes(minute)};
  const auto info = local_zone()->get_info(wanted);
  switch (info.result) {
    case date::local_info::unique:
      return Instant(wanted.time_since_epoch() - info.first.offset);
    case date::local_info::ambiguous:
      return Instant(wanted.time_since_epoch() - info.first.offset);
    default:
      return std::nullopt;
  }
}

}  // namespace ostrel::ostrel_ai_usage
