// What became of a replayed offline edit: failure classes, confirmation and
// conflict answers, event dates and the write-back to the worker.
#include <gtest/gtest.h>

#include "desktop/data/offline_edit_queue.h"
#include "desktop/data/offline_edit_replay.h"

namespace ostrel::offline_edits {
namespace {

using json::Json;
using Kind = FailureClass::Kind;

TEST(Classify, SortsFailureTextsByTheFirstMatchingRow) {
  const struct {
    const char* text;
    Kind kind;
    const char* reason;
  } cases[] = {
      {"A data operation is already running", Kind::RetryLater, "busy"},
      {"Ostrel did not confirm the request; retry the same saved action", Kind::RetryLater, "offline"},
      {"Could not refresh Ostrel permission", Kind::RetryLater, "offline"},
      {"Connect this Ostrel permission first", Kind::NeedsAccess, ""},
      {"Ostrel permission expired or revoked", Kind::NeedsAccess, ""},
      {"Ostrel sign-in expired. Reconnect your account.", Kind::NeedsAccess, ""},
      {"Ostrel is temporarily unavailable", Kind::RetryLater, "offline"},
      {"Ostrel returned HTTP 502. Try later", Kind::RetryLater, "offline"},
      {"Ostrel returned HTTP 401. Sign in", Kind::NeedsAccess, ""},
      {"Ostrel returned HTTP 404. Missing", Kind::Rejected, ""},
      {"The request timed out; reconnect", Kind::RetryLater, "offline"},
      {"Invalid saved action", Kind::Rejected, ""},
      {"Sign in to Ostrel first", Kind::Rejected, ""},
      {"", Kind::Rejected, ""},
  };
  for (const auto& c : cases) {
    FailureClass got = classify(c.text);
    EXPECT_EQ(got.kind, c.kind) << c.text;
    EXPECT_EQ(got.reason, c.reason) << c.text;
  }
}

TEST(Confirmed, ReadsTheServicesAnswerForTheRecord) {
  const std::string record = "rec-1";
  auto structured = [](Json payload) { return Json{{"content", Json::array()}, {"structuredContent", payload}}; };
  const struct {
    const char* name;
    const char* kind;
    Json result;
    bool confirmed;
  } cases[] = {
      {"contact", "contact", structured({{"person", {{"id", record}}}}), true},
      {"contact refused", "contact",
       Json::parse(R"({"isError":true,"structuredContent":{"person":{"id":"rec-1"}}})"), false},
      {"contact not verified", "contact", structured({{"person", {{"id", record}}}, {"verified", false}}), false},
      {"contact ok only", "contact", structured({{"ok", true}}), false},
      {"event ok", "event", structured({{"ok", true}}), true},
      {"event verified", "event", structured({{"ok", false}, {"verified", true}}), true},
      {"event of another id", "event", structured({{"event", {{"id", "other"}}}}), false},
      {"event through text content", "event",
       Json::parse(R"({"structuredContent":"text","content":[{"text":"not json"},{"text":"{\"event_id\":\"rec-1\"}"}]})"),
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(confirmed(c.kind, record, c.result), c.confirmed) << c.name;

  EXPECT_TRUE(version_conflict({{"isError", true}, {"structuredContent", {{"code", "conflict"}}}}));
  EXPECT_FALSE(version_conflict({{"structuredContent", {{"code", "conflict"}}}}));
}

TEST(EditDate, TakesTheFirstTenCharactersOfARealDate) {
  EXPECT_EQ(date(Json("2025-03-07T10:30:00Z")), "2025-03-07");
  EXPECT_EQ(date(Json("2025-02-30")), std::nullopt);
  EXPECT_EQ(date(Json("07/03/2025")), std::nullopt);
  EXPECT_EQ(date(Json(20250307)), std::nullopt);
  EXPECT_EQ(date(Json(nullptr)), std::nullopt);
  EXPECT_FALSE(tool("Event"));
  EXPECT_EQ(tool("event")->record_member, "event_id");
}

TEST(FinishArgs, WritesEachOutcomeWithItsRetryTime) {
  using O = ReplayOutcome::Kind;
  const std::int64_t now = 1'000;
  const struct {
    ReplayOutcome outcome;
    Json args;
  } cases[] = {
      {{O::Offline, "busy"}, {{"error", "busy"}, {"id", "e"}, {"outcome", "offline"}, {"retry_at", 1'060}}},
      {{O::NeedsAccess, ""}, {{"error", "needs_access"}, {"id", "e"}, {"outcome", "offline"}, {"retry_at", 1'300}}},
      {{O::Rejected, ""}, {{"error", "rejected"}, {"id", "e"}, {"outcome", "failed"}}},
      {{O::NotConfirmed, ""}, {{"error", "not_confirmed"}, {"id", "e"}, {"outcome", "failed"}}},
      {{O::Conflict, ""}, {{"error", "busy"}, {"id", "e"}, {"outcome", "offline"}, {"retry_at", 1'060}}},
      {{O::Confirmed, ""}, {{"id", "e"}, {"outcome", "applied"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(finish_args("e", c.outcome, now), c.args) << c.args;
}

}  // namespace
}  // namespace ostrel::offline_edits
