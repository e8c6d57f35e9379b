#include "desktop/calendar/availability/busy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <mutex>

extern "C" {
#include <libical/ical.h>
}

namespace ostrel::availability {
namespace {

using std::chrono::seconds;

// Steps of a rule's iteration before the expansion gives up on its own.
constexpr std::size_t kMaxIterationSteps = 1'000'000;

std::unexpected<TimingFailure> fail() { return std::unexpected(TimingFailure{}); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<int> digits(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string fold_case(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// libical reports errors through its errno; by default some of them abort.
void quiet_libical() {
  static std::once_flag once;
  std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

icaltimetype to_ical(Wall wall) {
  const auto days = date::floor<date::days>(wall);
  const date::year_month_day ymd{days};
  const date::hh_mm_ss<seconds> hms{wall - days};
  icaltimetype t = icaltime_null_time();
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  t.hour = static_cast<int>(hms.hours().count());
  t.minute = static_cast<int>(hms.minutes().count());
  t.second = static_cast<int>(hms.seconds().count());
  t.is_date = 0;
  t.zone = nullptr;
  return t;
}

std::optional<Wall> from_ical(const icaltimetype& t) {
  const date::year_month_day ymd{date::year{t.year}, date::month{static_cast<unsigned>(t.month)},
                                 date::day{static_cast<unsigned>(t.day)}};
  if (!ymd.ok() || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60) {
    return std::nullopt;
  }
  return Wall{date::local_days{ymd}.time_since_epoch()} + std::chrono::hours{t.hour} +
         std::chrono::minutes{t.minute} + seconds{t.second};
}

// Every listed value lies within [-max, max] without 0 (or [min, max] when
// negatives are not allowed).
template <std::size_t N>
bool within(const short (&list)[N], int min, int max, bool zero_allowed) {
  for (std::size_t i = 0; i < N && list[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
    const int v = list[i];
    if (v < min || v > max || (!zero_allowed && v == 0)) return false;
  }
  return true;
}

template <std::size_t N>
bool empty(const short (&list)[N]) {
  return list[0] == ICAL_RECURRENCE_ARRAY_MAX;
}

bool valid_ranges(const icalrecurrencetype& rule) {
  return rule.interval >= 1 && rule.count >= 0 && within(rule.by_month, 1, 12, false) &&
         within(rule.by_month_day, -31, 31, false) && within(rule.by_year_day, -366, 366, false) &&
         within(rule.by_week_no, -53, 53, false) && within(rule.by_set_pos, -366, 366, false);
}

// UNTIL on the item's wall clock: a UTC time is converted, a date means the
// end of that day, a floating time is taken as it is.
std::expected<Wall, TimingFailure> until_wall(const icaltimetype& until, const date::time_zone* zone) {
  icaltimetype t = until;
  if (t.is_date) {
    t.is_date = 0;
    t.hour = 23;
    t.minute = 59;
    t.second = 59;
  }
  auto wall = from_ical(t);
  if (!wall) return fail();
  if (icaltime_is_utc(until) && !until.is_date) {
    return zone->to_local(Instant{wall->time_since_epoch()});
  }
  return *wall;
}

}  // namespace

std::expected<std::optional<std::string>, TimingFailure> optional_text(const nlohmann::json& item,
                                                                        std::string_view key) {
  if (!item.is_object()) return std::nullopt;
  const auto it = item.find(key);
  if (it == item.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return fail();
  const auto trimmed = trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<seconds, TimingFailure> time(std::string_view text) {
  if (text.size() != 5 && text.size() != 8) return fail();
  if (text[2] != ':' || (text.size() == 8 && text[5] != ':')) return fail();
  const auto h = digits(text.substr(0, 2));
  const auto m = digits(text.substr(3, 2));
  const auto s = text.size() == 8 ? digits(text.substr(6, 2)) : std::optional<int>{0};
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) return fail();
  return std::chrono::hours{*h} + std::chrono::minutes{*m} + seconds{*s};
}

std::expected<date::sys_days, TimingFailure> day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return fail();
  const auto y = digits(text.substr(0, 4));
  const auto m = digits(text.substr(5, 2));
  const auto d = digits(text.substr(8, 2));
  if (!y || !m || !d) return fail();
  const date::year_month_day ymd{date::year{*y}, date::month{static_cast<unsigned>(*m)},
                                 date::day{static_cast<unsigned>(*d)}};
  if (!ymd.ok()) return fail();
  return date::sys_days{ymd};
}

std::expected<const date::time_zone*, TimingFailure> event_zone(const nlohmann::json& item,
                                                                 const date::time_zone* local) {
  auto name = optional_text(item, "timezone");
  if (!name) return fail();
  if (!*name) return local;
  try {
    return date::locate_zone(**name);
  } catch (const std::exception&) {
    return fail();
  }
}

std::expected<Instant, TimingFailure> zoned(const date::time_zone* zone, Wall wall) {
  try {
    const auto info = zone->get_info(wall);
    if (info.result != date::local_info::unique) return fail();
    return Instant{wall.time_since_epoch()} - info.first.offset;
  } catch (const std::exception&) {
    return fail();
  }
}

std::expected<std::vector<Wall>, TimingFailure> expand(std::string_view rule_text, const date::time_zone* zone,
                                                       Wall dtstart, Wall lower, Wall upper) {
  std::string text(rule_text);
  const auto folded = fold_case(text);
  if (folded == "daily" || folded == "weekly" || folded == "monthly" || folded == "yearly") {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    text = "FREQ=" + text;
  }
  if (text.starts_with("RRULE:")) text.erase(0, 6);
  if (text.size() > kMaxRuleChars) return fail();
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F || is_space(c)) return fail();
  }

  quiet_libical();
  std::vector<Wall> found;
  icalrecur_iterator* iterator = nullptr;
  try {
    icalerror_clear_errno();
    icalrecurrencetype rule = icalrecurrencetype_from_string(text.c_str());
    if (icalerrno != ICAL_NO_ERROR || rule.freq == ICAL_NO_RECURRENCE) return fail();
    if (rule.freq != ICAL_YEARLY_RECURRENCE && rule.freq != ICAL_MONTHLY_RECURRENCE &&
        rule.freq != ICAL_WEEKLY_RECURRENCE && rule.freq != ICAL_DAILY_RECURRENCE) {
      return fail();
    }
    if (!empty(rule.by_hour) || !empty(rule.by_minute) || !empty(rule.by_second)) return fail();
    if (!valid_ranges(rule)) return fail();
    if (!icaltime_is_null_time(rule.until)) {
      auto until = until_wall(rule.until, zone);
      if (!until || *until < dtstart) return fail();
      rule.until = to_ical(*until);
    }

    iterator = icalrecur_iterator_new(rule, to_ical(dtstart));
    if (iterator == nullptr || icalerrno != ICAL_NO_ERROR) {
      if (iterator != nullptr) icalrecur_iterator_free(iterator);
      return fail();
    }
    bool start_seen = false;
    for (std::size_t step = 0;; ++step) {
      if (step == kMaxIterationSteps) {
        icalrecur_iterator_free(iterator);
        return fail();
      }
      const icaltimetype next = icalrecur_iterator_next(iterator);
      if (icaltime_is_null_time(next)) break;
      const auto wall = from_ical(next);
      if (!wall) {
        icalrecur_iterator_free(iterator);
        return fail();
      }
      if (*wall > upper) break;
      if (*wall < lower) continue;
      start_seen = start_seen || *wall == dtstart;
      found.push_back(*wall);
      if (found.size() >= kMaxOccurrences) {
        icalrecur_iterator_free(iterator);
        return fail();
      }
    }
    icalrecur_iterator_free(iterator);
    iterator = nullptr;
    if (icalerrno != ICAL_NO_ERROR) return fail();
    if (!start_seen && dtstart >= lower && dtstart <= upper) {
      found.insert(std::upper_bound(found.begin(), found.end(), dtstart), dtstart);
      if (found.size() >= kMaxOccurrences) return fail();
    }
  } catch (...) {
    if (iterator != nullptr) icalrecur_iterator_free(iterator);
    return fail();
  }
  return found;
}

std::expected<std::vector<Busy>, TimingFailure> busy_intervals(const nlohmann::json& items, Instant window_start,
                                                               Instant window_end, const date::time_zone* local,
                                                               const Clock& clock) {
  if (!items.is_array()) return fail();
  std::vector<Busy> busy;
  std::size_t recurring = 0;
  try {
    const auto started = clock();
    const Wall window_start_wall = local->to_local(window_start);
    const Wall window_end_wall = local->to_local(window_end);
    for (const auto& item : items) {
      if (clock() - started > kBusyBudget) return fail();

      // Start date: `event_date`, else `date`, untrimmed.
      const nlohmann::json* date_value = nullptr;
      if (item.is_object()) {
        for (const char* key : {"event_date", "date"}) {
          const auto it = item.find(key);
          if (it != item.end() && it->is_string()) {
            date_value = &*it;
            break;
          }
        }
      }
      if (date_value == nullptr) return fail();
      const auto start_day = day(date_value->get_ref<const std::string&>());
      if (!start_day) return fail();

      const auto event_time = optional_text(item, "event_time");
      const auto plain_time = optional_text(item, "time");
      if (!event_time || !plain_time) return fail();
      if (!*event_time && !*plain_time) continue;
      const auto start_time = time(*event_time ? **event_time : **plain_time);
      if (!start_time) return fail();
      const auto zone = event_zone(item, local);
      if (!zone) return fail();

      const auto end_date = optional_text(item, "end_date");
      if (!end_date) return fail();
      std::optional<date::sys_days> end_day;
      if (*end_date) {
        auto parsed = day(**end_date);
        if (!parsed) return fail();
        end_day = *parsed;
      }
      const Wall start{start_day->time_since_epoch() + *start_time};
      const auto end_time = optional_text(item, "end_time");
      if (!end_time) return fail();
      Wall end;
      if (*end_time) {
        const auto parsed = time(**end_time);
        if (!parsed) return fail();
        end = Wall{end_day.value_or(*start_day).time_since_epoch() + *parsed};
      } else {
        if (end_day && *end_day != *start_day) return fail();
        end = start + std::chrono::minutes{60};
      }
      const auto length = end - start;
      if (length <= seconds::zero() || length > kMaxEventLength) return fail();

      const auto flag = item.find("is_recurring");
      if (flag != item.end() && !flag->is_null() && !flag->is_boolean()) return fail();
      const bool flagged = flag != item.end() && flag->is_boolean() && flag->get<bool>();
      auto rule = optional_text(item, "recurrence_rule");
      if (!rule) return fail();
      if (*rule && fold_case(**rule) == "none") rule->reset();
      if (flagged && !*rule) return fail();

      if (!*rule && (end < window_start_wall - kWindowMargin || start > window_end_wall + kWindowMargin)) continue;

      if (!zoned(*zone, start)) return fail();
      std::vector<Wall> occurrences;
      if (*rule) {
        if (++recurring > kMaxRecurringItems) return fail();
        if (window_start_wall - start >= kMaxSeriesAge) return fail();
        const Wall lower_bound = (*zone)->to_local(window_start - length - kWindowMargin);
        const Wall upper_bound = (*zone)->to_local(window_end + kWindowMargin);
        auto expanded = expand(**rule, *zone, start, lower_bound, upper_bound);
        if (!expanded) return fail();
        occurrences = std::move(*expanded);
      } else {
        occurrences.push_back(start);
      }

      for (const Wall occurrence : occurrences) {
        const auto at = zoned(*zone, occurrence);
        if (!at) return fail();
        const auto until = zoned(*zone, occurrence + length);
        if (!until) return fail();
        if (*until <= window_start || *at >= window_end) continue;
        Busy interval{local->to_local(*at), local->to_local(*until)};
        if (!(interval.start < interval.end)) return fail();
        busy.push_back(interval);
        if (busy.size() > kMaxBusyIntervals) return fail();
      }
    }
  } catch (const std::exception&) {
    return fail();
  }
  return busy;
}

}  // namespace ostrel::availability
