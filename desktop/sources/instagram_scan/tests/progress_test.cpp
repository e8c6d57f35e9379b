#include "desktop/sources/instagram_scan/progress.h"

#include <gtest/gtest.h>

namespace ostrel::instagram_scan {
namespace {

using json::Json;

Json kind() { return Json{{"started", true}, {"complete", false}, {"count", 3}}; }
Json scan_with(const Json& followers) { return Json{{"kinds", {{"followers", followers}, {"following", kind()}}}}; }

TEST(ScanProgress, RefusesAProjectionWithoutTheListsOrWithABadCount) {
  const Json bad_counts[] = {Json(-1), Json(1.5), Json("3"), Json(nullptr)};
  for (const auto& count : bad_counts) {
    Json followers = kind();
    followers["count"] = count;
    auto parsed = Progress::parse(scan_with(followers));
    ASSERT_FALSE(parsed) << json::dump(count);
    EXPECT_EQ(parsed.error(), kInvalidStatusText);
  }
  EXPECT_FALSE(Progress::parse(Json{{"retryAt", 1}}));
  Json no_flag = kind();
  no_flag.erase("started");
  EXPECT_FALSE(Progress::parse(scan_with(no_flag)));
  EXPECT_TRUE(Progress::parse(scan_with(kind())));
}

TEST(ScanProgress, KeepsOnlyTimesInRange) {
  struct Case {
    Json value;
    std::optional<double> kept;
  };
  const Case cases[] = {{Json(-1), std::nullopt},          {Json(1e12), std::nullopt},
                        {Json("soon"), std::nullopt},      {Json(0), 0.0},
                        {Json(32503680000LL), 32503680000.0}, {Json(12.5), 12.5}};
  for (const auto& c : cases) {
    Json followers = kind();
    followers["retryAt"] = c.value;
    followers["lastCompletedAt"] = c.value;
    Json scan = scan_with(followers);
    scan["retryAt"] = c.value;
    auto parsed = Progress::parse(scan).value();
    EXPECT_EQ(parsed.followers.retry_at, c.kept) << json::dump(c.value);
    EXPECT_EQ(parsed.followers.last_completed_at, c.kept);
    EXPECT_EQ(parsed.retry_at, c.kept);
  }
}

TEST(ScanProgress, DropsUnknownNamesCodesAndBudgetValues) {
  Json followers = kind();
  followers["nextMode"] = "sideways";
  followers["hold"] = "trickle";
  followers["expected"] = -4;
  Json scan = scan_with(followers);
  scan["budget"] = Json{{"hour", 5}, {"hourCap", 2'000'000}, {"day", "x"}, {"automaticDayCap", 300}};
  scan["throttled"] = "yes";
  struct CodeCase {
    Json code;
    std::optional<std::string> kept;
  };
  const CodeCase codes[] = {{Json(std::string(81, 'A')), std::nullopt}, {Json(std::string(80, 'A')), std::string(80, 'A')},
                            {Json("Login-Required"), std::nullopt}, {Json(""), std::string()},
                            {Json("ChallengeRequired"), "ChallengeRequired"}};
  for (const auto& c : codes) {
    scan["retryCode"] = c.code;
    auto parsed = Progress::parse(scan).value();
    EXPECT_EQ(parsed.retry_code, c.kept) << json::dump(c.code);
    EXPECT_EQ(parsed.followers.next_mode, std::nullopt);
    EXPECT_EQ(parsed.followers.hold, "trickle");
    EXPECT_EQ(parsed.followers.expected, std::nullopt);
    EXPECT_FALSE(parsed.throttled);
    EXPECT_EQ(*parsed.budget, (Json{{"hour", 5}, {"hourCap", nullptr}, {"day", nullptr}, {"dayCap", nullptr}}));
  }
}

TEST(ScanProgress, WritesEveryKeyWithAbsentValuesAsNull) {
  auto parsed = Progress::parse(scan_with(kind())).value();
  const Json written = parsed.json();
  EXPECT_EQ(written.size(), 6u);
  EXPECT_EQ(written["followers"].size(), 9u);
  EXPECT_TRUE(written["followers"]["retryAt"].is_null());
  EXPECT_TRUE(written["budget"].is_null());
  EXPECT_EQ(written["following"]["count"], 3);
}

}  // namespace
}  // namespace ostrel::instagram_scan
