#include "desktop/assistant/ai_usage/types.h"

#include <gtest/gtest.h>

namespace ostrel::ostrel_ai_usage {
namespace {

constexpr char kNow[] = "2026-04-10T12:00:00Z";
Instant now() { return *parse_rfc3339(kNow); }

Window window(double used, std::optional<std::string> resets) { return Window{"5h", used, std::move(resets)}; }

AiRuntimeStatus status(State state, std::vector<Window> windows, std::optional<Credits> credits = std::nullopt) {
  auto s = AiRuntimeStatus::make("codex", "probe", "2026-04-10T11:59:00+00:00");
  s.state = state;
  s.windows = std::move(windows);
  s.credits = credits;
  return s;
}

struct StateCase {
  std::string name;
  AiRuntimeStatus status;
  State derived;
};

TEST(RuntimeStatus, DerivesItsLimitState) {
  auto blocked = status(State::Unavailable, {window(100, "2026-04-11T00:00:00Z")});
  blocked.blocked_until = "2026-04-11T00:00:00Z";
  auto block_now = status(State::Ok, {});
  block_now.blocked_until = "2026-04-10T12:00:00Z";
  auto block_after = status(State::Ok, {});
  block_after.blocked_until = "2026-04-10T12:00:00.000000001Z";
  const Credits none{0.0, std::nullopt, false, false};
  const Credits cent{0.01, std::nullopt, false, false};
  const StateCase cases[] = {
      {"unavailable stays", blocked, State::Unavailable},
      {"block ending now does not exhaust", block_now, State::Ok},
      {"block a nanosecond later exhausts", block_after, State::Exhausted},
      {"reset full window ignored", status(State::Unknown, {window(79.9, std::nullopt), window(100, "2026-04-10T11:00:00Z")}),
       State::Ok},
      {"full, zero balance", status(State::Unknown, {window(100, std::nullopt)}, none), State::Exhausted},
      {"full, a cent left", status(State::Unknown, {window(100, std::nullopt)}, cent), State::NearLimit},
      {"full, no credits", status(State::Unknown, {window(100, std::nullopt)}), State::Exhausted},
      {"exactly 80", status(State::Unknown, {window(80.0, std::nullopt)}), State::NearLimit},
      {"below 80", status(State::Unknown, {window(79.99, "2026-04-11T00:00:00Z")}), State::Ok},
      {"exhausted with only reset windows", status(State::Exhausted, {window(100, "2026-04-09T00:00:00Z")}),
       State::Unknown},
      {"ok with only reset windows", status(State::Ok, {window(100, "2026-04-09T00:00:00Z")}), State::Ok},
      {"unreadable reset counts as current", status(State::Unknown, {window(100, "soon")}), State::Exhausted},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.status.derive_state(now());
    EXPECT_EQ(c.status.state, c.derived);
  }
}

TEST(RuntimeStatus, ExhaustedUntilTakesTheLatestEndInUtc) {
  auto s = status(State::Exhausted, {window(100, "2026-04-10T16:00:00+02:00"), window(100, std::nullopt),
                                     window(99.9, "2026-04-12T00:00:00Z")});
  s.blocked_until = "2026-04-10T10:00:00-02:00";  // 12:00 UTC: not after now
  EXPECT_EQ(s.exhausted_until(now()), "2026-04-10T14:00:00+00:00");
  s.blocked_until = "2026-04-10T15:00:00Z";
  EXPECT_EQ(s.exhausted_until(now()), "2026-04-10T15:00:00+00:00");
  s.windows[0].resets_at = "2026-04-10T18:00:00.5+02:00";
  EXPECT_EQ(s.exhausted_until(now()), "2026-04-10T16:00:00.500+00:00");
  auto no_reset = status(State::Exhausted, {window(100, std::nullopt)});
  EXPECT_EQ(no_reset.exhausted_until(now()), std::nullopt);
}

TEST(RuntimeStatus, FreshnessAndConfirmedExhaustion) {
  struct FreshCase {
    std::optional<std::string> time;
    bool fresh;
  };
  const FreshCase cases[] = {{"2026-04-10T11:55:00Z", true},   {"2026-04-10T11:54:59.999Z", false},
                             {"2026-04-10T12:00:59Z", true},   {"2026-04-10T12:01:01Z", false},
                             {"2026-04-10 11:59:00Z", true},   {"yesterday", false},
                             {std::nullopt, false}};
  for (const auto& c : cases) EXPECT_EQ(is_fresh(c.time, now()), c.fresh) << c.time.value_or("absent");

  auto s = status(State::Exhausted, {window(100, "2026-04-11T00:00:00Z")});
  s.blocked_until = "2026-04-11T00:00:00Z";
  EXPECT_TRUE(s.confirmed_exhausted(now())) << "no block time: the full window and a fresh observation confirm";
  s.credits = Credits{std::nullopt, std::nullopt, true, false};
  EXPECT_FALSE(s.confirmed_exhausted(now())) << "credits left";
  s.blocked_at = "2026-04-10T11:58:00Z";
  EXPECT_TRUE(s.confirmed_exhausted(now())) << "a fresh block confirms";
  s.observed_at = "2026-04-10T10:00:00Z";
  s.blocked_at = "2026-04-10T10:00:00Z";
  EXPECT_FALSE(s.confirmed_exhausted(now())) << "stale evidence";
}

TEST(RuntimeStatus, MasksAccountsAndNamesProjects) {
  const std::optional<std::string> none;
  EXPECT_EQ(mask_account(" \t abcdefgh@example.com\n", std::string("max")), "abc\u2026@ (max)");
  EXPECT_EQ(mask_account("abcdefgh@example.com", none), "abc\u2026@");
  EXPECT_EQ(mask_account("ab@example.com", std::string("")), "ab\u2026@ ()");
  EXPECT_EQ(mask_account("\u00e9\u00e8\u00ea\u00eb@x", none), "\u00e9\u00e8\u00ea\u2026@");
  EXPECT_EQ(mask_account("@example.com", none), std::nullopt);
  EXPECT_EQ(mask_account("  \u3000 ", none), std::nullopt);
  EXPECT_EQ(mask_account("someone", none), "som\u2026@");
  EXPECT_EQ(mask_account(none, none), std::nullopt);

  EXPECT_EQ(project_name(std::string("/home/o/ostrel///")), "ostrel");
  EXPECT_EQ(project_name(std::string("/")), std::nullopt);
  EXPECT_EQ(project_name(std::string("/home/o/..")), std::nullopt);
  EXPECT_EQ(project_name(std::string("/w/" + std::string(121, 'a'))), std::nullopt);
  EXPECT_EQ(project_name(std::string("/w/" + std::string(120, 'a'))), std::string(120, 'a'));
  EXPECT_EQ(project_name(std::string("/w/\xff")), std::nullopt);
  EXPECT_EQ(project_name(std::string("plain")), "plain");
}

TEST(RuntimeStatus, JsonKeepsItsKeysAndRefusesMissingOnes) {
  auto s = status(State::NearLimit, {window(82.5, "2026-04-11T00:00:00+00:00")});
  const std::string text = status_text(s);
  EXPECT_EQ(text,
            R"({"runtime":"codex","account_label":null,"plan":null,"state":"near_limit","windows":[{"kind":"5h",)"
            R"("used_percent":82.5,"resets_at":"2026-04-11T00:00:00+00:00"}],"credits":null,"models":[],)"
            R"("source":"probe","observed_at":"2026-04-10T11:59:00+00:00"})");
  auto back = status_from_text(text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->blocked_until);
  EXPECT_EQ(status_text(*back), text);
  auto blocked = s;
  blocked.blocked_until = "2026-04-11T00:00:00+00:00";
  EXPECT_EQ(status_from_text(status_text(blocked))->blocked_until, blocked.blocked_until);
  EXPECT_FALSE(status_from_text(R"({"runtime":"codex","windows":[],"models":[],"source":"s","observed_at":"t"})"));
  EXPECT_FALSE(status_from_text(R"({"runtime":"codex","state":"ok","windows":[],"source":"s","observed_at":"t"})"));
  EXPECT_FALSE(status_from_text(R"({"runtime":"codex","state":"fine","windows":[],"models":[],"source":"s","observed_at":"t"})"));
  EXPECT_FALSE(status_from_text(R"({"runtime":"codex","runtime":"x","state":"ok","windows":[],"models":[],"source":"s","observed_at":"t"})"));
  EXPECT_TRUE(status_from_text(R"({"runtime":"codex","state":"ok","windows":[],"models":[],"source":"s","observed_at":"t","extra":1})"));
}

}  // namespace
}  // namespace ostrel::ostrel_ai_usage
