// The pure steps of the saved-request execution: when the calendar is read
// first, the arguments sent, and the fields a read-back must match.
#include "desktop/calendar/calendar_tools/saved_execution.h"

#include <gtest/gtest.h>

namespace ostrel::calendar_tools {
namespace {

using json::Json;

Json tracked(Json count) { return {{"tracked", true}, {"count", std::move(count)}}; }

TEST(NeedsPrecheck, OnlyAnUntriedRequestWithUntriedSimilarOnesGoesStraightOut) {
  const Json untracked = {{"tracked", false}, {"count", 0}};
  struct Case {
    const char* name;
    Json attempts;
    Json similar;
    bool precheck;
  };
  const Case cases[] = {
      {"fresh", tracked(0), Json::array(), false},
      {"fresh, similar untried", tracked(0), {{{"attempts", tracked(0)}}}, false},
      {"tried once", tracked(1), Json::array(), true},
      {"untracked", untracked, Json::array(), true},
      {"no attempts", Json(), Json::array(), true},
      {"fractional count", tracked(0.0), Json::array(), true},
      {"similar tried", tracked(0), {{{"attempts", tracked(2)}}}, true},
      {"similar untracked", tracked(0), {{{"attempts", untracked}}}, true},
      {"similar without attempts", tracked(0), {Json::object()}, true},
      {"similar not a list", tracked(0), "odd", false},
      {"negative count", tracked(-1), Json::array(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(needs_precheck(c.attempts, c.similar), c.precheck) << c.name;
}

TEST(SentArguments, CarryTheOperationAndTheWriteDefaults) {
  constexpr char kOp[] = "7c7c7c7c-0000-4000-8000-000000000007";
  EXPECT_EQ(sent_arguments("log_event", {{"title", "T"}, {"request_id", "old"}}, kOp),
            Json({{"title", "T"}, {"request_id", kOp}, {"visibility", "private"}, {"reminder_enabled", false}}));
  EXPECT_EQ(sent_arguments("log_event", {{"reminder_enabled", true}, {"visibility", "public"}}, kOp),
            Json({{"reminder_enabled", true}, {"request_id", kOp}, {"visibility", "private"}}));
  EXPECT_EQ(sent_arguments("update_event", {{"event_id", "e"}}, kOp), Json({{"event_id", "e"}, {"request_id", kOp}}));
  EXPECT_EQ(service_tool("qa:qa:log_event"), "log_event");
  EXPECT_EQ(service_tool("update_event"), "update_event");
}

TEST(ExpectedEvent, AnUpdateMatchesItsArgumentsANewEventItsOwnTitleAndDate) {
  const Json args = {{"event_id", "e"}, {"title", "New"}};
  const Json ev = {{"id", "e"}, {"title", "Old"}, {"event_date", "2025-01-01"}, {"location", "x"}};
  EXPECT_EQ(expected_event("update_event", args, ev), args);
  EXPECT_EQ(expected_event("log_event", args, ev), Json({{"title", "Old"}, {"event_date", "2025-01-01"}}));
  EXPECT_EQ(expected_event("log_event", args, {{"title", "Only"}}), Json({{"title", "Only"}}));
}

}  // namespace
}  // namespace ostrel::calendar_tools
