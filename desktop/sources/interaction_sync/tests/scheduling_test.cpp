// The waits between runs, the lanes, the status board and the Instagram
// sync-now request.
#include <gtest/gtest.h>

#include "desktop/sources/interaction_sync/scheduling.h"

namespace ostrel::interaction_sync {
namespace {

using json::Json;
using namespace std::chrono_literals;

TEST(Waits, NextWaitByOutcomeAndFailures) {
  struct Case {
    SyncOutcome outcome;
    std::uint32_t failures;
    double seconds;
  };
  const Case cases[] = {
      {outcome::NotAllowed{}, 0, 900},
      {outcome::Interrupted{}, 0, 900},
      {outcome::Done{5, true}, 0, 90},
      {outcome::Done{5, false}, 0, 900},
      {outcome::Deferred{0, Duration(0.2)}, 0, 0.5},
      {outcome::Deferred{0, Duration(0.6)}, 0, 0.6},
      {outcome::Paused{"inbox_disabled", Duration(0)}, 0, 0.5},
      {outcome::Failed{"needs_consent"}, 7, 900},
      {outcome::Failed{"rate_limited"}, 0, 900},
      {outcome::Failed{"rate_limited"}, 1, 900},
      {outcome::Failed{"rate_limited"}, 2, 1800},
      {outcome::Failed{"rate_limited"}, 3, 3600},
      {outcome::Failed{"rate_limited"}, 4, 7200},
      {outcome::Failed{"rate_limited"}, 5, 14400},
      {outcome::Failed{"rate_limited"}, 9, 14400},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(next_wait(c.outcome, c.failures).count(), c.seconds) << describe(c.outcome) << " " << c.failures;
    EXPECT_DOUBLE_EQ(wait_for("whatsapp", c.outcome, c.failures, 1234).count(), c.seconds);
  }
}

TEST(Waits, InstagramWaitsLongerWithJitter) {
  struct Case {
    SyncOutcome outcome;
    std::uint32_t failures;
    std::uint64_t random;
    double seconds;
  };
  const Case cases[] = {
      {outcome::Done{0, false}, 0, 1801, 21600},
      {outcome::Done{0, false}, 0, 1800, 23400},
      {outcome::Done{0, true}, 0, 1800, 90},
      {outcome::Failed{"offline"}, 1, 0, 1800},
      {outcome::Failed{"offline"}, 4, 0, 7200},
      {outcome::Failed{"needs_consent"}, 0, 0, 900},
      {outcome::Deferred{0, Duration(10)}, 0, 7, 10 + 7.0 / 6},
      {outcome::Paused{"instagram_paused", Duration(10)}, 0, 7, 10},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(wait_for("instagram", c.outcome, c.failures, c.random).count(), c.seconds, 1e-9)
        << describe(c.outcome);
  }
}

TEST(Waits, ThePassEndWaitCountsOnlyEnabledSources) {
  auto now = Clock::time_point() + 100h;
  DueTable table{{"messages", {now - 10s, 0}}, {"whatsapp", {now + 600s, 0}}};
  EXPECT_DOUBLE_EQ(pass_end_wait(table, {"messages", "whatsapp"}, now).count(), 0.5);
  EXPECT_DOUBLE_EQ(pass_end_wait(table, {"whatsapp"}, now).count(), 600);
  EXPECT_DOUBLE_EQ(pass_end_wait(table, {"instagram"}, now).count(), 900);
  EXPECT_DOUBLE_EQ(pass_end_wait({}, {"messages"}, now).count(), 900);
}

TEST(Lanes, OneRunPerOwnerAndSource) {
  InteractionSyncState state;
  auto first = lane(state, "a", "messages");
  ASSERT_TRUE(first);
  EXPECT_FALSE(lane(state, "a", "messages"));
  EXPECT_TRUE(lane(state, "b", "messages"));
  EXPECT_TRUE(lane(state, "a", "whatsapp"));
  first.reset();
  EXPECT_TRUE(lane(state, "a", "messages"));
  std::lock_guard hold(state.lanes_lock);
  EXPECT_TRUE(state.lanes.size() <= 3);
}

TEST(StatusBoard, APublicationForAnotherOwnerReplacesTheBoard) {
  InteractionSyncState state;
  store_status(state, "a", "messages", running_status());
  store_status(state, "a", "whatsapp", idle_status(outcome::Failed{"offline"}));
  EXPECT_EQ(statuses_of(state, "a").size(), 2u);
  EXPECT_EQ(statuses_of(state, "a")["whatsapp"], (Json{{"state", "idle"}, {"error", "offline"}}));
  store_status(state, "b", "messages", idle_status(outcome::Done{}));
  EXPECT_TRUE(statuses_of(state, "a").empty());
  EXPECT_EQ(statuses_of(state, "b"), (std::map<std::string, Json>{{"messages", {{"state", "idle"}, {"error", nullptr}}}}));
}

TEST(ForceRequest, FreshForFiveMinutesForItsOwnerAndGeneration) {
  InteractionSyncState state;
  auto t0 = Clock::time_point() + 100h;
  request_force(state, "a", 3, t0);
  EXPECT_FALSE(force_pending(state, "a", 4, false, t0));
  EXPECT_TRUE(force_pending(state, "a", 3, false, t0 + 299s));
  EXPECT_FALSE(force_pending(state, "a", 3, false, t0 + 300s));
  EXPECT_FALSE(force_pending(state, "a", 3, false, t0));  // discarded

  request_force(state, "a", 3, t0);
  EXPECT_FALSE(force_pending(state, "b", 3, true, t0));
  EXPECT_FALSE(force_pending(state, "a", 3, false, t0));  // consumed all the same

  request_force(state, "a", 3, t0);
  EXPECT_TRUE(force_pending(state, "a", 3, true, t0 + 10s));
  EXPECT_FALSE(force_pending(state, "a", 3, false, t0 + 10s));
}

}  // namespace
}  // namespace ostrel::interaction_sync
