#include "desktop/sources/instagram_dm_activity/activity_gate.h"

#include <clocale>
#include <cstdlib>
#include <string>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/setup_skip.h"
#include "testing/temp_folder.h"

namespace ostrel::instagram_dm_activity {
namespace {

using json::Json;
using Seconds = std::chrono::duration<double>;

constexpr double kNow = 1'800'000'000;

std::string describe(const Force& force) { return json::dump(force.json()); }

TEST(ActivityForce, GatesTheOwnersSyncNowInOrder) {
  const Persisted none;
  const Persisted cooling{kNow - 300, std::nullopt};
  const Persisted stored_pause{std::nullopt, std::pair<double, std::string>{kNow + 900, "ChallengeRequired"}};
  struct Case {
    const char* name;
    bool inbox, sync, scans_paused, connected;
    std::optional<Seconds> remaining;
    Persisted persisted;
    std::string expected;
  };
  const Case cases[] = {
      {"inbox off, even paused", false, true, false, true, Seconds(60), stored_pause,
       R"({"reason":null,"retryAt":null,"state":"inbox_disabled"})"},
      {"sync off", true, false, false, true, std::nullopt, none, R"({"reason":null,"retryAt":null,"state":"off"})"},
      {"scans paused before any pause", true, true, true, true, Seconds(60), stored_pause,
       R"({"reason":null,"retryAt":null,"state":"scans_paused"})"},
      {"a pause in memory", true, true, false, true, Seconds(60.2), none,
       R"({"reason":"instagram","retryAt":1800000061,"state":"paused"})"},
      {"a later stored pause names its cause", true, true, false, true, Seconds(60), stored_pause,
       R"({"reason":"challenge","retryAt":1800000900,"state":"paused"})"},
      {"a stored pause", true, true, false, false, std::nullopt, stored_pause,
       R"({"reason":"challenge","retryAt":1800000900,"state":"paused"})"},
      {"disconnected", true, true, false, false, std::nullopt, cooling,
       R"({"reason":null,"retryAt":null,"state":"disconnected"})"},
      {"read five minutes ago", true, true, false, true, std::nullopt, cooling,
       R"({"reason":null,"retryAt":1800000300,"state":"cooldown"})"},
      {"read eleven minutes ago", true, true, false, true, std::nullopt, Persisted{kNow - 660, std::nullopt},
       R"({"state":"ready"})"},
      {"read six minutes in the future", true, true, false, true, std::nullopt, Persisted{kNow + 360, std::nullopt},
       R"({"state":"ready"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(force_gate(c.inbox, c.sync, c.scans_paused, c.connected, c.remaining, kNow, c.persisted)),
              c.expected)
        << c.name;
  }
}

TEST(ActivityForce, NamesThePauseByItsCode) {
  const std::pair<const char*, const char*> cases[] = {
      {"ChallengeRequired", "challenge"}, {"RateLimitError", "rate_limit"}, {"PleaseWaitFewMinutes", "rate_limit"},
      {"FeedbackRequired", "rate_limit"}, {"LoginRequired", "login"},     {"TwoFactorRequired", "login"},
      {"KeyError", "temporary"},          {"", "instagram"}};
  for (auto [code, reason] : cases) EXPECT_EQ(pause_reason(code), reason) << code;
}

// A worker cache holding `metadata` rows.
void write_cache(const std::filesystem::path& root, const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string sql = "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);";
  for (const auto& [key, value] : rows) sql += "INSERT INTO metadata VALUES ('" + key + "', '" + value + "');";
  std::filesystem::create_directories(root);
  std::filesystem::remove(root / "cache.sqlite");
  const std::string line = "/usr/bin/sqlite3 '" + (root / "cache.sqlite").string() + "' \"" + sql + "\"";
  ASSERT_EQ(std::system(line.c_str()), 0);
}

TEST(ActivityPersisted, ReadsPastReadsAndTheLatestPauseFromTheCache) {
  testing::TempFolder folder{"activity-cache"};
  const auto root = folder.path() / "root";
  EXPECT_FALSE(persisted(root, kNow).pause);
  EXPECT_FALSE(inbox_flag(root));
  EXPECT_FALSE(std::filesystem::exists(root / "cache.sqlite")) << "the cache is never created";

  const auto at = [](double offset) { return std::to_string(kNow + offset); };
  write_cache(root, {{"people-retry:followers", at(500)}, {"people-retry-code:followers", "KeyError"},
                     {"dm-activity-checked", at(-30)}, {"inboxEnabled", "1"}});
  auto one_list = persisted(root, kNow);
  EXPECT_FALSE(one_list.pause) << "one paused list does not pause the readers";
  EXPECT_EQ(one_list.checked, kNow - 30);
  EXPECT_TRUE(inbox_flag(root));

  write_cache(root, {{"people-retry:followers", at(500)}, {"people-retry-code:followers", "KeyError"},
                     {"people-retry:following", at(400)}, {"people-retry-code:following", "ValueError"},
                     {"dm-activity-checked", "soon"}, {"inboxEnabled", "0"}});
  auto both = persisted(root, kNow);
  ASSERT_TRUE(both.pause);
  EXPECT_EQ(*both.pause, (std::pair<double, std::string>{kNow + 400, "ValueError"}));
  EXPECT_FALSE(both.checked);
  EXPECT_FALSE(inbox_flag(root));

  write_cache(root, {{"people-retry:followers", at(500)}, {"people-retry:following", at(400)},
                     {"ig-pause-until", at(86'400)}, {"ig-pause-code", "ChallengeRequired"},
                     {"dm-activity-retry", at(-10)}});
  EXPECT_EQ(*persisted(root, kNow).pause, (std::pair<double, std::string>{kNow + 86'400, "ChallengeRequired"}));
}

TEST(ActivityPersisted, ReadsTheWorkersTimesInACommaDecimalLocale) {
  testing::TempFolder folder{"activity-locale"};
  const auto root = folder.path() / "root";
  // As the worker writes them: Python's text of a float, with a point.
  write_cache(root, {{"ig-pause-until", "1800086400.964"}, {"ig-pause-code", "ChallengeRequired"},
                     {"dm-activity-checked", "1799999700.5"}});
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) OSTREL_SKIP_UNLESS_SET_UP() << "no de_DE.UTF-8 locale here (scripts/setup makes it)";
  const auto read = persisted(root, kNow);
  std::setlocale(LC_NUMERIC, before.c_str());
  ASSERT_TRUE(read.pause) << "the day's pause is kept";
  EXPECT_EQ(*read.pause, (std::pair<double, std::string>{1800086400.964, "ChallengeRequired"}));
  EXPECT_EQ(read.checked, 1799999700.5);
  EXPECT_EQ(describe(force_gate(true, true, false, true, std::nullopt, kNow, read)),
            R"({"reason":"challenge","retryAt":1800086401,"state":"paused"})");
}

}  // namespace
}  // namespace ostrel::instagram_dm_activity
