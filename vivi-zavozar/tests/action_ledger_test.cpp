// Canonical actions through the real worker: prepare → attempt → finish →
// replay, the identifier and tool rules, the listing, and the calendar
// look-ups with exact and similar matches.
#include <gtest/gtest.h>

#include "core/json.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

Json prepare(const std::string& operation, const std::string& tool, Json args) {
  return {{"command", "prepare_action"}, {"operation", operation}, {"tool", tool}, {"args", std::move(args)}};
}
Json attempt(const std::string& operation, std::int64_t now) {
  return {{"command", "attempt_action"}, {"operation", operation}, {"now", now}};
}
Json finish(const std::string& operation, Json result) {
  return {{"command", "finish_action"}, {"operation", operation}, {"result", std::move(result)}};
}
Json action(const std::string& operation) { return {{"command", "action"}, {"operation", operation}}; }
const Json kActions = {{"command", "actions"}};
Json matches(Json tools, Json args) {
  return {{"command", "calendar_request_matches"}, {"tools", std::move(tools)}, {"args", std::move(args)}};
}
Json calendar_action(const std::string& event_id) { return {{"command", "calendar_action"}, {"event_id", event_id}}; }

Json receipt(bool tracked, int count, Json first, Json last) {
  return {{"tracked", tracked}, {"count", count}, {"firstAt", std::move(first)}, {"lastAt", std::move(last)}};
}

const Json kSaved = {{"saved", true}};

TEST(ActionLedger, RefusesBadIdentifiersToolsAndArguments) {
  TempStore store;
  struct Case {
    const char* name;
    Json action;
    const char* error;
  };
  const Case cases[] = {
      {"empty identifier", prepare("", "log_event", Json::object()), "InvalidPage"},
      {"identifier of 513 bytes", prepare(std::string(513, 'i'), "log_event", Json::object()), "InvalidPage"},
      {"identifier with a zero byte", prepare(std::string("a\0b", 3), "log_event", Json::object()), "InvalidPage"},
      {"unknown tool", prepare("a", "create_event", Json::object()), "InvalidPage"},
      {"bare quick-action prefix", prepare("a", "qa:", Json::object()), "InvalidPage"},
      {"quick action with a capital", prepare("a", "qa:Log", Json::object()), "InvalidPage"},
      {"quick action with a hyphen", prepare("a", "qa:log-it", Json::object()), "InvalidPage"},
      {"quick action of 81 characters", prepare("a", "qa:" + std::string(81, 'q'), Json::object()), "InvalidPage"},
      {"arguments not an object", prepare("a", "log_event", Json::array()), "InvalidPage"},
      {"arguments null", prepare("a", "log_event", nullptr), "InvalidPage"},
      {"identifier of 512 bytes", prepare(std::string(512, 'i'), "update_person", Json::object()), ""},
      {"quick action of 80 characters", prepare("b", "qa:" + std::string(78, 'q') + "_1", Json::object()), ""},
  };
  std::vector<Json> actions;
  for (const auto& c : cases) actions.push_back(c.action);
  auto replies = run_actions(store, actions);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(replies[i].error, cases[i].error) << cases[i].name;
}

TEST(ActionLedger, PrepareAttemptFinishAndReplay) {
  TempStore store;
  Json args = {{"title", "Dinner"}, {"event_date", "2026-05-17"}};
  Json args_reordered = Json::parse(R"({"event_date":"2026-05-17","title":"Dinner"})");
  auto replies = run_actions(store, {
      prepare("op-1", "log_event", args),            // 0
      prepare("op-1", "log_event", args_reordered),  // 1: same text
      prepare("op-1", "log_event", {{"title", "Lunch"}}),  // 2
      action("op-1"),                                // 3: prepared, never attempted
      attempt("op-1", 1000), attempt("op-1", 1060),  // 4-5
      finish("op-1", {{"id", "evt-9"}}),             // 6
      finish("op-1", {{"id", "evt-9"}}),             // 7: same result
      finish("op-1", {{"id", "evt-10"}}),            // 8
      attempt("op-1", 1100),                         // 9: finished
      action("op-1"),                                // 10
      attempt("never", 5), action("never"), finish("never", nullptr),  // 11-13
      prepare("op-2", "delete_event", {{"event_id", "e1"}}),
      finish("op-2", nullptr), finish("op-2", nullptr), finish("op-2", false),  // 15-17: null is a result
  });
  EXPECT_EQ(replies[0].result, kSaved);
  EXPECT_EQ(replies[1].result, kSaved);
  EXPECT_EQ(replies[2].error, "OperationConflict");
  EXPECT_EQ(replies[3].result, Json({{"id", "op-1"}, {"request", {{"args", args}, {"tool", "log_event"}}}, {"result", nullptr},
                                     {"attempts", receipt(true, 0, nullptr, nullptr)}}));
  EXPECT_EQ(replies[4].result, receipt(true, 1, 1000, 1000));
  EXPECT_EQ(replies[5].result, receipt(true, 2, 1000, 1060));
  EXPECT_EQ(replies[6].result, kSaved);
  EXPECT_EQ(replies[7].result, kSaved);
  EXPECT_EQ(replies[8].error, "OperationConflict");
  EXPECT_EQ(replies[9].error, "OperationConflict");
  EXPECT_EQ(replies[10].result.at("result"), Json({{"id", "evt-9"}}));
  EXPECT_EQ(replies[10].result.at("attempts"), receipt(true, 2, 1000, 1060));
  EXPECT_EQ(replies[11].error, "OperationConflict");
  EXPECT_EQ(replies[12].error, "Storage");
  EXPECT_EQ(replies[13].error, "Storage");
  EXPECT_EQ(replies[15].result, kSaved);
  EXPECT_EQ(replies[16].result, kSaved);
  EXPECT_EQ(replies[17].error, "OperationConflict");
}

TEST(ActionLedger, ListsTheTwentyNewest) {
  TempStore store;
  EXPECT_EQ(run_action(store, kActions).result, Json({{"owner", kOwner}, {"actions", Json::array()}}));
  std::vector<Json> actions;
  for (int i = 0; i < 25; ++i) actions.push_back(prepare(numbered("op", i), "log_moment", {{"n", i}}));
  actions.push_back(finish("op24", {{"ok", true}}));
  actions.push_back(kActions);
  auto list = run_actions(store, actions).back().result.at("actions");
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list[0], Json({{"id", "op24"}, {"request", {{"args", {{"n", 24}}}, {"tool", "log_moment"}}}, {"completed", true}}));
  EXPECT_EQ(list[1].at("completed"), false);
  EXPECT_EQ(list[19].at("id"), "op5");
}

TEST(CalendarLookups, FindsExactAndSimilarRequests) {
  TempStore store;
  Json dinner = {{"title", "Dinner with Ann"}, {"event_date", "2026-05-17"}};
  auto replies = run_actions(store, {
      prepare("old-same", "log_event", dinner),                                            // 0
      prepare("similar-qa", "qa:log_event", {{"title", "  DINNER with ann "}, {"event_date", "2026-05-17T19:00"}}),
      prepare("similar-finished", "log_event", {{"title", "dinner with ann"}, {"event_date", "2026-05-17"}}),
      finish("similar-finished", {{"ok", true}}),
      prepare("other-day", "log_event", {{"title", "Dinner with Ann"}, {"event_date", "2026-05-18"}}),
      prepare("other-tool", "log_moment", dinner),
      prepare("fraction", "log_event", {{"title", "Dinner with Ann"}, {"event_date", "2026-05-17"}, {"n", 1.0}}),
      prepare("new-same", "log_event", dinner),                                            // 7
      attempt("new-same", 70),
      matches({"log_event", "qa:log_event"}, dinner),                                       // 9
      matches({"log_event"}, {{"title", "Dinner with Ann"}, {"event_date", "2026-05-17"}, {"n", 1}}),  // 10
      matches({"log_event"}, {{"title", "  "}, {"event_date", "2026-05-17"}}),             // 11
      matches({"log_moment"}, dinner),                                                      // 12
      matches(Json::array(), dinner), matches({"a", "b", "c", "d", "e"}, dinner), matches({"log_event"}, nullptr),
  });
  const auto& found = replies[9].result;
  EXPECT_EQ(found.at("owner"), kOwner);
  EXPECT_EQ(found.at("exact"), Json({{"id", "new-same"}, {"tool", "log_event"}, {"completed", false},
                                     {"attempts", receipt(true, 1, 70, 70)}}));
  Json similar_ids = Json::array();
  for (const auto& s : found.at("similar")) similar_ids.push_back(s.at("id"));
  // Newest first: unfinished event logs of the same title and day, the older
  // equal request among them; not the finished, other-day or other-tool ones.
  EXPECT_EQ(similar_ids, Json({"fraction", "similar-qa", "old-same"}));
  EXPECT_EQ(found.at("similar")[1], Json({{"id", "similar-qa"}, {"tool", "qa:log_event"},
                                          {"attempts", receipt(true, 0, nullptr, nullptr)}}));
  // An integer never equals a number with a fraction.
  EXPECT_TRUE(replies[10].result.at("exact").is_null());
  EXPECT_EQ(replies[11].result.at("similar"), Json::array());
  EXPECT_EQ(replies[12].result.at("exact").at("id"), "other-tool");
  EXPECT_EQ(replies[12].result.at("similar"), Json::array());
  for (int i : {13, 14, 15}) EXPECT_EQ(replies[i].error, "InvalidPage") << i;
}

TEST(CalendarLookups, SimilarRequestsAreCappedAtTwenty) {
  TempStore store;
  std::vector<Json> actions;
  for (int i = 0; i < 25; ++i) actions.push_back(prepare(numbered("s", i), "log_event", {{"title", "Gym"}, {"n", i}}));
  actions.push_back(matches({"log_event"}, {{"title", "gym"}}));
  auto found = run_actions(store, actions).back().result;
  EXPECT_TRUE(found.at("exact").is_null());
  ASSERT_EQ(found.at("similar").size(), 20u);
  EXPECT_EQ(found.at("similar")[0].at("id"), "s24");
}

TEST(CalendarLookups, TitlesCompareWithoutCaseInAnyScript) {
  TempStore store;
  auto replies = run_actions(store, {
      prepare("a", "log_event", {{"title", "Geburtstag \u00c4NNE"}, {"event_date", "2026-05-17"}}),
      matches({"log_event"}, {{"title", " geburtstag \u00e4nne\u3000"}, {"event_date", "2026-05-17"}}),
  });
  ASSERT_EQ(replies[1].result.at("similar").size(), 1u);
  EXPECT_EQ(replies[1].result.at("similar")[0].at("id"), "a");
}

TEST(CalendarLookups, LastFinishedUpdateOrDeletionOfAnEvent) {
  TempStore store;
  auto replies = run_actions(store, {
      calendar_action("e1"),
      prepare("u1", "update_event", {{"event_id", "e1"}, {"title", "A"}}), finish("u1", {{"v", 1}}),
      prepare("u2", "update_event", {{"event_id", "e1"}, {"title", "B"}}), finish("u2", {{"v", 2}}),
      prepare("u3", "update_event", {{"event_id", "e1"}, {"title", "C"}}),  // not finished
      prepare("q1", "qa:update_event", {{"event_id", "e1"}}), finish("q1", {{"v", 3}}),
      prepare("n1", "delete_event", {{"event_id", 7}}), finish("n1", {{"v", 4}}),
      calendar_action("e1"), calendar_action("7"),
  });
  EXPECT_EQ(replies[0].result, Json({{"owner", kOwner}, {"action", nullptr}}));
  EXPECT_EQ(replies[10].result,
            Json({{"owner", kOwner},
                  {"action", {{"request", {{"args", {{"event_id", "e1"}, {"title", "B"}}}, {"tool", "update_event"}}},
                              {"result", {{"v", 2}}}}}}));
  // A text never equals a number.
  EXPECT_EQ(replies[11].result.at("action"), nullptr);
}

}  // namespace
}  // namespace ostrel::worker::testing
