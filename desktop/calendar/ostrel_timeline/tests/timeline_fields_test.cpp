// The timeline's request path and its four field rules, case by case.
#include "desktop/replies/ostrel_inbox/timeline_fields.h"

#include <gtest/gtest.h>

namespace ostrel::ostrel_timeline {
namespace {

using json::Json;

TEST(TimelinePath, BuildsTheQueryAndChecksTheDateFirst) {
  struct Case {
    std::optional<std::string> end;
    std::optional<std::uint32_t> days;
    std::string outcome;
  };
  const Case kCases[] = {
      {std::nullopt, std::nullopt, "desktop/timeline"},
      {std::nullopt, 7, "desktop/timeline?days=7"},
      {"2025-03-09", std::nullopt, "desktop/timeline?end=2025-03-09"},
      {"2025-03-09", 7, "desktop/timeline?end=2025-03-09&days=7"},
      {"2024-02-29", 14, "desktop/timeline?end=2024-02-29&days=14"},
      {std::nullopt, 1, "desktop/timeline?days=1"},
      {std::nullopt, 0, kInvalidLengthText},
      {std::nullopt, 15, kInvalidLengthText},
      {"2025-3-9", std::nullopt, kInvalidDateText},
      {"2024-2-3", 7, kInvalidDateText},
      {"2025-02-30", std::nullopt, kInvalidDateText},
      {"2025-02-30", 0, kInvalidDateText},
      {"2025-03-09 ", std::nullopt, kInvalidDateText},
      {"+025-03-09", std::nullopt, kInvalidDateText},
      {"2025-03-09&days=2", std::nullopt, kInvalidDateText},
      {"", std::nullopt, kInvalidDateText},
  };
  for (const auto& c : kCases) {
    auto got = path(c.end, c.days);
    EXPECT_EQ(got ? *got : got.error(), c.outcome) << c.end.value_or("-") << " " << c.days.value_or(99);
  }
}

TEST(TimelineFields, TextCleansControlsKeepsLineFeedsAndCutsByCharacters) {
  struct Case {
    Json value;
    std::size_t max;
    std::optional<std::string> outcome;
  };
  const Case kCases[] = {
      {"\t hi\n", 10, "hi"},
      {"two\nwords", 10, "two\nwords"},
      {"a\tb\rc", 10, "abc"},
      {"in  side", 10, "in  side"},
      {"   ", 10, std::nullopt},
      {"\x01\x7f", 10, std::nullopt},
      {"x\xc2\x85y", 10, "xy"},  // U+0085 is a C1 control
      {"\xe2\x80\x83 caf\xc3\xa9 \xe3\x80\x80", 10, "caf\xc3\xa9"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},
      {"abcdef", 3, "abc"},
      {12, 10, std::nullopt},
      {Json(), 10, std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(text(c.value, c.max), c.outcome) << c.value.dump();
}

TEST(TimelineFields, ClockDropsSecondsAndRefusesAnythingElse) {
  struct Case {
    Json value;
    std::optional<std::string> outcome;
  };
  const Case kCases[] = {
      {"09:30:59", "09:30"}, {"09:30", "09:30"}, {"18:45:00", "18:45"}, {"23:59:60", "23:59"},
      {"9:05", "09:05"},     {"00:00", "00:00"}, {"9.30", std::nullopt}, {"25:00", std::nullopt},
      {"09:60", std::nullopt}, {"09:30:00.000", std::nullopt}, {"09:30 ", std::nullopt}, {"", std::nullopt},
      {"093:0", std::nullopt}, {930, std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(clock(c.value), c.outcome) << c.value.dump();
}

TEST(TimelineFields, LinksMustBeHttpsWithAHostAndAreGivenBackAsWritten) {
  const std::string long_link = "https://ostrel.app/" + std::string(kMaxLinkBytes - 19, 'a');
  struct Case {
    Json value;
    std::optional<std::string> outcome;
  };
  const Case kCases[] = {
      {"https://img.ostrel.app/a.png", "https://img.ostrel.app/a.png"},
      {"  https://img.ostrel.app/a b.png\n", "https://img.ostrel.app/a b.png"},
      {"HTTPS://IMG.ostrel.app/x", "HTTPS://IMG.ostrel.app/x"},
      {"https://user@img.ostrel.app/x", "https://user@img.ostrel.app/x"},
      {"https://user:pw@img.ostrel.app/x", "https://user:pw@img.ostrel.app/x"},
      {long_link, long_link},
      {long_link + "a", std::nullopt},
      {"https://img.ostrel.app\\a.png", std::nullopt},
      {"https://img.ostrel.app/a\tb", std::nullopt},
      {"https://img.ostrel.app/a\xc2\x9f", std::nullopt},
      {"http://img.ostrel.app/a.png", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"/relative/path", std::nullopt},
      {"https://", std::nullopt},
      {"", std::nullopt},
      {Json::array({"https://img.ostrel.app/"}), std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(https(c.value), c.outcome) << c.value.dump();
}

TEST(TimelineFields, CurrencyIsThreeCapitalsOrUsd) {
  const std::pair<Json, std::string> kCases[] = {
      {"GBP", "GBP"}, {"eur", "USD"}, {"EURO", "USD"}, {Json(), "USD"}, {"E1R", "USD"}, {978, "USD"},
  };
  for (const auto& [value, outcome] : kCases) EXPECT_EQ(currency(value), outcome) << value.dump();
}

}  // namespace
}  // namespace ostrel::ostrel_timeline
