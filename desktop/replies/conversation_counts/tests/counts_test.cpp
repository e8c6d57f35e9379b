// The digest window: today or the past seven days from local midnight, the
// earlier midnight when it occurs twice, none when it does not exist.
#include "desktop/replies/conversation_counts/counts.h"

#include <gtest/gtest.h>

namespace ostrel::conversation_counts {
namespace {

using namespace date::literals;
using namespace std::chrono_literals;

date::sys_seconds utc(date::sys_days day, std::chrono::seconds time) { return day + time; }
std::int64_t unix(date::sys_days day, std::chrono::seconds time) { return utc(day, time).time_since_epoch().count(); }

TEST(DigestWindow, TodayAndThePastSevenDays) {
  const auto* berlin = date::locate_zone("Europe/Berlin");
  const auto now = utc(date::sys_days{2025_y / date::March / 14}, 10h);  // 11:00 local
  auto today = day_window(berlin, now, 1);
  ASSERT_TRUE(today);
  EXPECT_EQ(today->from, unix(date::sys_days{2025_y / date::March / 13}, 23h));
  EXPECT_EQ(today->to, now.time_since_epoch().count() + 1);
  EXPECT_EQ(today->now, now.time_since_epoch().count());
  auto week = day_window(berlin, now, 7);
  EXPECT_EQ(week->from, unix(date::sys_days{2025_y / date::March / 7}, 23h));
  for (std::uint32_t days : {0u, 2u, 8u, 31u}) EXPECT_EQ(day_window(berlin, now, days).error(), kChooseWindow);
}

TEST(DigestWindow, MidnightInADaylightSavingGapHasNoStart) {
  // São Paulo moved its clocks from 00:00 to 01:00 on 4 November 2018.
  const auto* sao_paulo = date::locate_zone("America/Sao_Paulo");
  const auto noon = utc(date::sys_days{2018_y / date::November / 4}, 14h);
  EXPECT_EQ(day_window(sao_paulo, noon, 1).error(), kNoLocalDay);
  // The next day's midnight exists.
  EXPECT_TRUE(day_window(sao_paulo, noon + 24h, 1));
}

}  // namespace
}  // namespace ostrel::conversation_counts
