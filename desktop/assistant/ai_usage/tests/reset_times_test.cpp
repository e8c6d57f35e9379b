#include "desktop/assistant/ai_usage/usage_limits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "desktop/assistant/ai_usage/tests/zone_guard.h"

namespace ostrel::ostrel_ai_usage::limits {
namespace {

Instant at(const char* text) { return *parse_rfc3339(text); }

std::string reset(const char* text, const char* now) {
  auto r = parse_reset(text, at(now));
  return r ? format_rfc3339(*r) : "none";
}

struct ResetCase {
  std::string name;
  std::string text;
  std::string now;
  std::string reset;
};

TEST(ResetTime, ReadsDatedAndTimeOfDayResetsInNewYork) {
  ZoneGuard zone("America/New_York");
  const ResetCase cases[] = {
      {"time later today", "Limit reached. Try again at 3:30 PM", "2026-06-10T18:00:00Z", "2026-06-10T19:30:00+00:00"},
      {"time passed today is tomorrow", "Limit reached. Try again at 3:30 PM", "2026-06-10T20:00:00Z",
       "2026-06-11T19:30:00+00:00"},
      {"exactly now is tomorrow", "Limit reached. Try again at 3:30 PM", "2026-06-10T19:30:00Z",
       "2026-06-11T19:30:00+00:00"},
      {"12am is midnight", "resets 12am", "2026-06-10T18:00:00Z", "2026-06-11T04:00:00+00:00"},
      {"12pm is noon", "resets at 12pm", "2026-06-10T12:00:00Z", "2026-06-10T16:00:00+00:00"},
      {"13pm", "try again at 13pm", "2026-06-10T12:00:00Z", "none"},
      {"24-hour time alone does not match", "resets at 17:00", "2026-06-10T12:00:00Z", "none"},
      {"dated next year", "Your limit resets Jan 5 at 3pm", "2026-12-20T15:00:00Z", "2027-01-05T20:00:00+00:00"},
      {"dated within the margin stays", "Your limit resets Jan 5 at 3pm", "2026-01-05T21:00:00Z",
       "2026-01-05T20:00:00+00:00"},
      {"dated with year in the past", "resets on March 3, 2025 at 9:15am", "2026-06-10T12:00:00Z",
       "2025-03-03T14:15:00+00:00"},
      {"long month, ordinal, 24-hour", "resets Sept. 12th 10:00", "2026-06-10T12:00:00Z", "2026-09-12T14:00:00+00:00"},
      {"29 February of a common year", "resets Feb 29 at 1am", "2026-01-10T12:00:00Z", "none"},
      {"hour 25", "resets Jan 5 at 25:00", "2026-01-01T12:00:00Z", "none"},
      {"minute 75", "resets Jan 5 at 10:75", "2026-01-01T12:00:00Z", "none"},
      {"a year no instant holds", "resets Sept. 12th 1090 0", "2026-01-01T12:00:00Z", "none"},
      {"a far year", "resets Jan 5, 9999 at 3pm", "2026-01-01T12:00:00Z", "none"},
      {"dated wins over time", "try again at 3pm; resets Jan 5 at 9am", "2026-01-01T12:00:00Z",
       "2026-01-05T14:00:00+00:00"},
      {"weekly limit text", "You've hit your weekly limit; resets at 3pm", "2026-06-10T12:00:00Z",
       "2026-06-10T19:00:00+00:00"},
      {"full-width digits do not read", "resets at \xef\xbc\x93pm", "2026-06-10T12:00:00Z", "none"},
      {"no reset named", "usage limit reached", "2026-06-10T12:00:00Z", "none"},
      // 8 March 2026: clocks go from 2:00 to 3:00; 2:30 does not occur.
      {"time inside the skipped hour", "try again at 2:30am", "2026-03-08T05:00:00Z", "none"},
      // 1 November 2026: 1:30 occurs twice; the earlier is 5:30 UTC.
      {"time that occurs twice", "try again at 1:30am", "2026-11-01T04:00:00Z", "2026-11-01T05:30:00+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reset(c.text.c_str(), c.now.c_str()), c.reset);
  }
}

TEST(ResetTime, ReadsResetsOnBerlinChangeDays) {
  ZoneGuard zone("Europe/Berlin");
  const ResetCase cases[] = {
      {"skipped hour in spring", "try again at 2:30am", "2026-03-28T23:30:00Z", "none"},
      {"repeated hour in autumn, dated", "resets Oct 25 at 2:30am", "2026-10-01T12:00:00Z", "2026-10-25T00:30:00+00:00"},
      {"after the change", "resets Mar 29 at 3:30am", "2026-03-01T12:00:00Z", "2026-03-29T01:30:00+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reset(c.text.c_str(), c.now.c_str()), c.reset);
  }
}

// Compares `local` with Python's zone rules over the days clocks change in
// two zones: every half hour of each day, the earlier instant of a repeated
// time and none for a skipped one.
TEST(ResetTime, LocalTimesFollowTheZoneRulesOnChangeDays) {
  const char* script = R"(
from zoneinfo import ZoneInfo
from datetime import datetime, timezone
days = {"America/New_York": [(2026, 3, 8), (2026, 11, 1)], "Europe/Berlin": [(2026, 3, 29), (2026, 10, 25)]}
for zone, dates in days.items():
    z = ZoneInfo(zone)
    for (y, m, d) in dates:
        for h in range(24):
            for mi in (0, 30):
                t = datetime(y, m, d, h, mi, tzinfo=z, fold=0)
                u = t.astimezone(timezone.utc)
                back = u.astimezone(z)
                out = u.strftime("%Y-%m-%dT%H:%M:%S+00:00") if (back.hour, back.minute) == (h, mi) else "none"
                print(zone, y, m, d, h, mi, out)
)";
  std::string command = "python3 -c '" + std::string(script) + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
  std::istringstream lines(output);
  std::string zone;
  int y = 0;
  unsigned m = 0, d = 0, h = 0, mi = 0;
  std::string expected;
  int compared = 0;
  while (lines >> zone >> y >> m >> d >> h >> mi >> expected) {
    ZoneGuard guard(zone.c_str());
    auto got = local(date::year_month_day{date::year(y), date::month(m), date::day(d)}, h, mi);
    EXPECT_EQ(got ? format_rfc3339(*got) : "none", expected) << zone << " " << y << "-" << m << "-" << d << " " << h
                                                             << ":" << mi;
    ++compared;
  }
  EXPECT_GT(compared, 0) << "python3 with zoneinfo gave no oracle";
}

}  // namespace
}  // namespace ostrel::ostrel_ai_usage::limits
