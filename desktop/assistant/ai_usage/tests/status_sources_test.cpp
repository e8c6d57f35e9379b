#include "desktop/assistant/ai_usage/status_sources.h"

#include <gtest/gtest.h>

#include "core/sqlite.h"
#include "desktop/assistant/ai_usage/tests/log_fixture.h"

namespace ostrel::ostrel_ai_usage {
namespace {

using json::Json;

TEST(CodexRateLimits, BecomeWindowsCreditsAndPlan) {
  struct KindCase {
    Json minutes;
    const char* kind;
  };
  const KindCase kinds[] = {{300, "5h"},     {600, "5h"},       {601, "daily"},  {2880, "daily"},  {2881, "weekly"},
                            {20160, "weekly"}, {20161, "monthly"}, {300.0, "5h"}, {-5, "5h"},      {nullptr, "5h"}};
  for (const auto& k : kinds) {
    auto s = codex::status_from_rate_limits(Json{{"primary", {{"window_minutes", k.minutes}}}}, "t");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->windows[0].kind, k.kind) << k.minutes.dump();
  }
  EXPECT_FALSE(codex::status_from_rate_limits(
      Json{{"primary", 1}, {"plan_type", "plus"}, {"credits", {{"unlimited", true}}}}, "t"));
  auto s = codex::status_from_rate_limits(
      Json{{"primary", {{"used_percent", 99.5}, {"resets_at", 0}}},
           {"secondary", {{"used_percent", 99.4}, {"resets_at", "soon"}}},
           {"credits", {{"balance", "12.5"}, {"has_credits", true}}},
           {"rate_limit_reached_type", ""}},
      "2026-04-10T12:00:00+00:00");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->windows[0].used_percent, 100.0);
  EXPECT_EQ(s->windows[0].resets_at, "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(s->windows[1].used_percent, 99.4);
  EXPECT_FALSE(s->windows[1].resets_at);
  EXPECT_EQ(s->credits->balance, 12.5);
  EXPECT_TRUE(s->credits->has_credits);
  EXPECT_FALSE(s->credits->unlimited);
  EXPECT_EQ(s->state, State::Unknown);
  EXPECT_FALSE(codex::status_from_rate_limits(Json{{"primary", Json::object()}, {"credits", {{"balance", "many"}}}}, "t")
                   ->credits->balance);
  EXPECT_EQ(codex::status_from_rate_limits(Json{{"primary", Json::object()}, {"credits", {{"balance", 3}}}}, "t")
                ->credits->balance,
            3.0);
}

TEST(ClaudeAccount, ReadsPlanLabelAndWindows) {
  const auto modified = parse_rfc3339("2026-04-10T12:00:00.25Z");
  auto s = claude::account_status_of(
      R"({"oauthAccount":{"emailAddress":"someone@example.com","organizationRateLimitTier":"default_claude_max_20x"},)"
      R"("cachedUsageUtilization":{"fetchedAtMs":1775822400123,"utilization":{"five_hour":{"utilization":42,)"
      R"("resets_at":"2026-04-10T15:00:00+02:00"},"seven_day":{"utilization":"x"}}}})",
      modified);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->plan, "max_20x");
  EXPECT_EQ(s->account_label, "som\u2026@ (max_20x)");
  EXPECT_EQ(s->observed_at, "2026-04-10T12:00:00.123+00:00");
  ASSERT_EQ(s->windows.size(), 2u);
  EXPECT_EQ(s->windows[0].resets_at, "2026-04-10T13:00:00+00:00");
  EXPECT_EQ(s->windows[1].kind, "weekly");
  EXPECT_FALSE(s->windows[1].used_percent);

  EXPECT_EQ(claude::account_status_of(R"({"oauthAccount":{"organizationRateLimitTier":"default_claude_"}})", modified)->plan, "");
  auto typed = claude::account_status_of(
      R"({"oauthAccount":{"organizationRateLimitTier":"pro","organizationType":"claude_claude_pro"}})", modified);
  EXPECT_EQ(typed->plan, "pro");
  EXPECT_EQ(typed->observed_at, "2026-04-10T12:00:00.250+00:00") << "no fetch time: the file's own";
  EXPECT_TRUE(typed->windows.empty());
  EXPECT_FALSE(claude::account_status_of(R"({"other":1})", modified));
  EXPECT_FALSE(claude::account_status_of(R"({"oauthAccount":null})", modified));
  EXPECT_FALSE(claude::account_status_of("not json", modified));
  EXPECT_FALSE(claude::account_status_of(R"({"oauthAccount":{}})", std::nullopt));
}

class CursorState : public HomeFixture {
 protected:
  std::filesystem::path database(const std::vector<std::pair<std::string, std::string>>& rows, bool table = true) {
    const auto path = home_ / "state.vscdb";
    auto db = sqlite::Database::open(path.string(), sqlite::OpenMode::ReadWriteCreate);
    EXPECT_TRUE(db);
    if (table) EXPECT_TRUE(db->exec("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)"));
    for (const auto& [key, value] : rows) {
      auto st = db->prepare("INSERT INTO ItemTable VALUES(?1, ?2)");
      EXPECT_TRUE(st && st->bind(1, std::string_view(key)) && st->bind(2, std::string_view(value)) && st->run());
    }
    return path;
  }
};

TEST_F(CursorState, ReadsMembershipEmailAndSubscription) {
  const Instant now = *parse_rfc3339("2026-04-10T12:00:00Z");
  EXPECT_EQ(cursor::status(home_ / "absent.vscdb", now).state, State::Unavailable);
  EXPECT_EQ(cursor::status(database({}, false), now).state, State::Unknown);
  std::filesystem::remove(home_ / "state.vscdb");
  auto s = cursor::status(database({{"cursorAuth/stripeMembershipType", " \"pro\"\n"},
                                    {"cursorAuth/stripeSubscriptionStatus", "\"trialing\""},
                                    {"cursorAuth/cachedEmail", "\"abcdef@example.com\""}}),
                          now);
  EXPECT_EQ(s.plan, "pro");
  EXPECT_EQ(s.account_label, "abc\u2026@ (pro)");
  EXPECT_EQ(s.state, State::Unknown);
  EXPECT_EQ(s.observed_at, "2026-04-10T12:00:00+00:00");
  std::filesystem::remove(home_ / "state.vscdb");
  auto lapsed = cursor::status(database({{"cursorAuth/stripeMembershipType", std::string(40, 'p')},
                                         {"cursorAuth/stripeSubscriptionStatus", "canceled"}}),
                               now);
  EXPECT_FALSE(lapsed.plan);
  EXPECT_EQ(lapsed.state, State::Unavailable);
}

}  // namespace
}  // namespace ostrel::ostrel_ai_usage
