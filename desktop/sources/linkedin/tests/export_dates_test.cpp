#include <gtest/gtest.h>

#include "desktop/sources/linkedin/export_dates.h"

namespace ostrel::linkedin {
namespace {

TEST(LinkedInDates, ConnectionDaysInTheirForms) {
  for (std::string_view text : {"15 Jan 2024", "Jan 15, 2024", "15 janv. 2024", "15. Januar 2024", "2024-01-15",
                                "2024-01-15 10:30", "1/15/24", "01/15/2024", "15.01.2024", " 15 Jan 2024 "}) {
    EXPECT_EQ(parse_day(text), "2024-01-15") << text;
  }
  EXPECT_EQ(parse_day("29 Feb 2024"), "2024-02-29");
  for (std::string_view text : {"31 Feb 2024", "1899-12-31", "15/01/2024", "Monday", "", "2201-01-01", "1/2", "15.01.24",
                                "99999999999/1/2024"}) {
    EXPECT_FALSE(parse_day(text)) << text;
  }
}

TEST(LinkedInDates, MonthNames) {
  struct Case {
    std::string_view word;
    std::optional<int> month;
  };
  const Case kCases[] = {{"Sept.", 9}, {"septiembre", 9}, {"juillet", 7}, {"Mai", 5},
                         {"März", 3},  {"janv.", 1},      {"juin", 6},    {"Monday", std::nullopt}};
  for (const Case& c : kCases) EXPECT_EQ(month(c.word), c.month) << c.word;
}

TEST(LinkedInDates, MessageTimes) {
  const std::int64_t at = 1'683'195'630;  // 2023-05-04 10:20:30 UTC
  for (std::string_view text : {"2023-05-04 10:20:30 UTC", "2023-05-04T10:20:30Z", "2023-05-04T12:20:30+02:00",
                                "2023-05-04 10:20:30", "2023-05-04T10:20:30", "2023-05-04 10:20:30.250 UTC",
                                "2023-05-04 10:20:30 GMT"}) {
    EXPECT_EQ(parse_message_time(text), at) << text;
  }
  EXPECT_EQ(parse_message_time("2023-05-04 10:20 UTC"), at - 30);
  EXPECT_EQ(parse_message_time("1969-12-31 23:59:59 UTC"), -1);
  for (std::string_view text : {"04/05/2023", "2023-02-30 10:00:00", "", "2023-05-04 25:00:00"}) {
    EXPECT_FALSE(parse_message_time(text)) << text;
  }
}

}  // namespace
}  // namespace ostrel::linkedin
