#include "desktop/sources/instagram/refresh_spacing.h"

#include <gtest/gtest.h>

namespace ostrel::instagram {
namespace {

using namespace std::chrono_literals;

TEST(RefreshSpacing, OnlyFirstPagesOfTheSpacedActionsMayBeAutomatic) {
  struct Case {
    const char* action;
    std::optional<std::string> cursor;
    bool owner;
    bool allowed;
  };
  const Case cases[] = {
      {"inbox", std::nullopt, true, true},        {"updates", std::nullopt, false, false},
      {"interactions", "c", true, true},          {"profile_thread", "", true, true},
      {"profile_thread", "c", true, false},       {"followers", std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(automatic_action_allowed(c.action, c.owner, c.cursor), c.allowed);
  }
}

TEST(RefreshSpacing, AnAutomaticRefreshWaitsOutTheWindowWhileTheOwnersOwnAlwaysRuns) {
  RefreshMap map;
  const auto start = RefreshClock::now();
  const std::string key = refresh_key("o", "inbox", "");
  EXPECT_TRUE(reserve_refresh(map, key, start, true));
  EXPECT_FALSE(reserve_refresh(map, key, start + 60s, true));
  EXPECT_TRUE(reserve_refresh(map, key, start + 60s, false));
  EXPECT_EQ(map[key], start + 360s) << "the owner's read moves the deadline";
  EXPECT_FALSE(reserve_refresh(map, key, start + 359s, true));
  EXPECT_TRUE(reserve_refresh(map, key, start + 360s, true)) << "a deadline equal to now has passed";
}

TEST(RefreshSpacing, TheMapKeepsAtMost256EntriesDroppingTheEarliest) {
  RefreshMap map;
  const auto start = RefreshClock::now();
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(reserve_refresh(map, refresh_key("o", "updates", "p" + std::to_string(i)), start + i * 1ms, true));
    ASSERT_LE(map.size(), kMaxRefreshEntries);
  }
  EXPECT_FALSE(map.contains(refresh_key("o", "updates", "p43")));
  EXPECT_TRUE(map.contains(refresh_key("o", "updates", "p44")));
}

TEST(RefreshSpacing, KeysAndFailureDelays) {
  EXPECT_EQ(refresh_key("o", "profile_thread", "ann"), "o:profile_thread:ann");
  EXPECT_EQ(refresh_key("o", "interactions", "ann"), "o:interactions:");
  EXPECT_EQ(relationships_key("o"), "o:relationships");
  EXPECT_EQ(refresh_failure_delay("ClientThrottledError"), 86'400s);
  EXPECT_EQ(refresh_failure_delay("Instagram read stopped (InstagramPaused)"), 86'400s);
  EXPECT_EQ(refresh_failure_delay("ReadFailed"), 1'800s);
}

}  // namespace
}  // namespace ostrel::instagram
