// The gates, the settings reading and the next start as pure functions.
#include <cstdlib>
#include <ctime>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/assistant/overnight/commands.h"
#include "desktop/assistant/overnight/gates.h"
#include "desktop/assistant/overnight/settings.h"

namespace ostrel::overnight {
namespace {

using json::Json;
using namespace std::chrono;

LocalTime at(int hour, int minute, int second = 0, milliseconds fraction = milliseconds(0)) {
  return LocalTime{2026, 12, 19, hours(hour) + minutes(minute) + seconds(second) + fraction};
}

std::string reason_or_day(const std::variant<std::string, gates::Reason>& answer) {
  if (auto* reason = std::get_if<gates::Reason>(&answer)) return "reason " + reason->code;
  return std::get<std::string>(answer);
}

TEST(OvernightGates, PowerGateChecksInOrderAndManualRunsOnlyHeat) {
  struct Case {
    const char* name;
    gates::Power power;
    bool manual;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"idle on AC", {4.0, 4, 80, true, false, false}, false, std::nullopt},
      {"heat", {0, 4, 80, true, false, true}, false, "thermal_pressure"},
      {"heat stops a manual run", {0, 4, 80, true, false, true}, true, "thermal_pressure"},
      {"on battery", {0, 4, 80, false, false, false}, false, "on_battery"},
      {"30 % passes", {0, 4, 30, true, false, false}, false, std::nullopt},
      {"29 % while charging", {0, 4, 29, true, false, false}, false, "battery_low"},
      {"power saver", {0, 4, std::nullopt, true, true, false}, false, "low_power_mode"},
      {"load 8.0 on 4", {8.0, 4, std::nullopt, true, false, false}, false, std::nullopt},
      {"load 8.01 on 4", {8.01, 4, std::nullopt, true, false, false}, false, "system_busy"},
      {"no cpus counts one", {2.01, 0, std::nullopt, true, false, false}, false, "system_busy"},
      {"manual on a low battery", {99, 4, 5, false, true, false}, true, std::nullopt},
  };
  Settings settings;
  for (const auto& c : cases) EXPECT_EQ(gates::power_gate(settings, c.power, c.manual), c.want) << c.name;
  Settings unplugged;
  unplugged.require_power = false;
  EXPECT_EQ(gates::power_gate(unplugged, {0, 4, 50, false, false, false}, false), std::nullopt);
}

TEST(OvernightGates, WindowOpensAtTheTimeForTheCatchUpHours) {
  struct Case {
    const char* name;
    std::uint32_t hour, minute, catch_up;
    LocalTime now;
    std::optional<std::string> last;
    std::string want;
  };
  const Case cases[] = {
      {"a minute early", 3, 0, 6, at(2, 59), std::nullopt, "reason missed_window"},
      {"opening", 3, 0, 6, at(3, 0), std::nullopt, "2026-12-19"},
      {"last moment", 3, 0, 6, at(8, 59, 59, milliseconds(999)), std::nullopt, "2026-12-19"},
      {"closed", 3, 0, 6, at(9, 0, 0), std::nullopt, "reason missed_window"},
      {"yesterday's window past midnight", 23, 0, 6, at(1, 0), std::nullopt, "2026-12-18"},
      {"yesterday's catch-up already ran", 23, 0, 6, at(1, 0), "2026-12-18", "reason already_ran"},
      {"yesterday's catch-up ran, today's window", 23, 0, 6, at(23, 0), "2026-12-18", "2026-12-19"},
      {"yesterday's window closed", 23, 0, 6, at(5, 0), std::nullopt, "reason missed_window"},
      {"no catch-up hours", 3, 0, 0, at(3, 0), std::nullopt, "reason missed_window"},
      {"already ran today", 3, 0, 6, at(4, 0), "2026-12-19", "reason already_ran"},
      {"ran yesterday", 3, 0, 6, at(4, 0), "2026-12-18", "2026-12-19"},
      {"hour 24", 24, 0, 6, at(4, 0), std::nullopt, "reason invalid_time"},
      {"minute 60", 3, 60, 6, at(4, 0), std::nullopt, "reason invalid_time"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.hour = c.hour;
    s.minute = c.minute;
    s.catch_up_hours = c.catch_up;
    EXPECT_EQ(reason_or_day(gates::window(s, c.now, c.last)), c.want) << c.name;
  }
}

TEST(OvernightGates, ModelChoiceFollowsThePreferenceList) {
  struct Case {
    const char* name;
    std::string preferred;
    std::vector<std::string> installed;
    std::string want;
  };
  const Case cases[] = {
      {"second preference", "", {"llama3:8b", "qwen3.5:9b"}, "qwen3.5:9b"},
      {"first preference with latest", "", {"qwen3.5:9b", "gemma4:12b:latest"}, "gemma4:12b:latest"},
      {"only model", "", {"llama3:8b"}, "llama3:8b"},
      {"none", "", {}, "reason no_local_model"},
      {"configured", "llama3:8b", {"qwen3.5:9b", "llama3:8b"}, "llama3:8b"},
      {"configured missing", "mistral", {"qwen3.5:9b"}, "reason model_missing"},
      {"configured needs the exact id", "qwen3.5:9b", {"qwen3.5:9b:latest"}, "reason model_missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_or_day(gates::pick_model(c.preferred, c.installed)), c.want) << c.name;
}

TEST(OvernightGates, ServerIsBusyOnlyWithAnotherModelLoaded) {
  struct Case {
    const char* name;
    const char* ps;
    bool busy;
  };
  const Case cases[] = {
      {"same with latest", R"({"models":[{"name":"gemma4:12b:latest"}]})", false},
      {"other", R"({"models":[{"name":"qwen3.5:9b"}]})", true},
      {"model member", R"({"models":[{"model":"qwen3.5:9b"}]})", true},
      {"empty name is skipped", R"({"models":[{"name":"","model":"qwen3.5:9b"}]})", false},
      {"name not text uses model", R"({"models":[{"name":3,"model":"qwen3.5:9b"}]})", true},
      {"nothing loaded", R"({"models":[]})", false},
      {"no models", R"({"other":1})", false},
      {"not an array", R"({"models":{}})", false},
      {"entries without names", R"({"models":[1,{"size":3}]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gates::server_busy(Json::parse(c.ps), "gemma4:12b"), c.busy) << c.name;
}

class OvernightLocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(OvernightLocalZone, LastCompletedScheduledDayIsTheLocalStartDateOutsideAWindow) {
  // 2026-12-18 23:30 UTC is 2026-12-19 00:30 in Berlin.
  const std::int64_t late = 1'797'636'600;
  struct Case {
    const char* name;
    Json runs;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"newest completed scheduled",
       Json::array({{{"trigger", "scheduled"}, {"state", "failed"}, {"startedAt", late + 86'400}},
                    {{"trigger", "scheduled"}, {"state", "completed"}, {"startedAt", late}},
                    {{"trigger", "manual"}, {"state", "completed"}, {"startedAt", late + 90'000}}}),
       "2026-12-19"},
      {"fraction stops the search",
       Json::array({{{"trigger", "scheduled"}, {"state", "completed"}, {"startedAt", 1.5}},
                    {{"trigger", "scheduled"}, {"state", "completed"}, {"startedAt", late}}}),
       std::nullopt},
      {"manual only", Json::array({{{"trigger", "manual"}, {"state", "completed"}, {"startedAt", late}}}), std::nullopt},
      {"above the signed range",
       Json::array({{{"trigger", "scheduled"}, {"state", "completed"}, {"startedAt", 18'446'744'073'709'551'615ull}}}),
       std::nullopt},
      {"not a list", Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gates::last_completed_scheduled_day(Json{{"runs", c.runs}}, Settings{}), c.want) << c.name;
  }
}

std::int64_t utc(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return static_cast<std::int64_t>(::timegm(&tm));
}

Json completed_at(std::int64_t started) {
  return Json{{"runs", Json::array({{{"trigger", "scheduled"}, {"state", "completed"}, {"startedAt", started}}})}};
}

// With a 23:00 schedule, a computer that wakes at 00:30 runs the catch-up
// for the evening before; that evening's own run still goes ahead.
TEST_F(OvernightLocalZone, ACatchUpAfterMidnightIsDatedByTheEveningItStandsFor) {
  Settings s;
  s.hour = 23;
  s.minute = 0;
  s.catch_up_hours = 6;
  EXPECT_EQ(reason_or_day(gates::window(s, LocalTime{2026, 12, 20, minutes(30)}, std::nullopt)), "2026-12-19");
  EXPECT_EQ(reason_or_day(gates::window(s, LocalTime{2027, 1, 1, minutes(30)}, std::nullopt)), "2026-12-31");
  EXPECT_EQ(reason_or_day(gates::window(s, LocalTime{2026, 3, 1, minutes(30)}, std::nullopt)), "2026-02-28");

  // The catch-up started at 00:30 in Berlin (23:30 UTC).
  auto last = gates::last_completed_scheduled_day(completed_at(utc(2026, 12, 19, 23, 30)), s);
  EXPECT_EQ(last, "2026-12-19");
  EXPECT_EQ(reason_or_day(gates::window(s, LocalTime{2026, 12, 20, hours(1)}, last)), "reason already_ran");
  EXPECT_EQ(reason_or_day(gates::window(s, LocalTime{2026, 12, 20, hours(23)}, last)), "2026-12-20");

  // The night the clocks go forward (02:00 becomes 03:00): a catch-up at
  // 04:30 summer time still stands for the evening before.
  last = gates::last_completed_scheduled_day(completed_at(utc(2026, 3, 29, 2, 30)), s);
  EXPECT_EQ(last, "2026-03-28");
  EXPECT_EQ(reason_or_day(gates::window(s, LocalTime{2026, 3, 29, hours(23)}, last)), "2026-03-29");

  // Read again in another zone, the same run stands for the same evening.
  ::setenv("TZ", "Europe/London", 1);
  ::tzset();
  EXPECT_EQ(gates::last_completed_scheduled_day(completed_at(utc(2026, 12, 19, 23, 30)), s), "2026-12-19");
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  EXPECT_EQ(gates::last_completed_scheduled_day(completed_at(utc(2026, 12, 19, 23, 30)), s), "2026-12-19");
}

TEST_F(OvernightLocalZone, NextStartIsTodayOrTomorrowsDateAtTheTime) {
  EXPECT_EQ(next_start(at(2, 59, 59), 3, 0), "2026-12-19T03:00");
  EXPECT_EQ(next_start(at(3, 0, 0), 3, 0), "2026-12-20T03:00");
  EXPECT_EQ(next_start(at(3, 0, 0), 25, 0), "2026-12-20T00:00");
  EXPECT_EQ(next_start(LocalTime{2026, 12, 31, hours(23)}, 3, 0), "2027-01-01T03:00");
  // The night the clocks go back keeps the time of day.
  EXPECT_EQ(next_start(LocalTime{2026, 10, 24, hours(4)}, 3, 0), "2026-10-25T03:00");
}

TEST(OvernightSettings, ReadingTakesDefaultsAndRefusesWrongTypes) {
  auto defaults = read_settings(Json::object());
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, Settings{});

  auto read = read_settings(Json::parse(R"({"enabled":true,"hour":4,"capMinutes":90,"sources":{"gmail":false},
      "frontier":{"model":null},"unknown":"x"})"));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->enabled);
  EXPECT_EQ(read->hour, 4u);
  EXPECT_EQ(read->cap_minutes, 90u);
  EXPECT_FALSE(read->wake);
  EXPECT_EQ(read->sources, (std::map<std::string, bool>{{"gmail", false}}));
  EXPECT_EQ(read->frontier, (Frontier{"codex", std::nullopt}));

  for (const char* bad : {R"({"hour":"3"})", R"({"minBattery":256})", R"({"hour":-1})", R"({"sources":{"gmail":1}})",
                          R"({"frontier":"codex"})", R"([])"}) {
    EXPECT_FALSE(read_settings(Json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace ostrel::overnight
