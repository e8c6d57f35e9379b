// Calendar tool calls through one bridge, against scripted calendar tools
// and the real local worker: the operation cache and its limit, the cap of
// 24 calendar changes a turn, lost permissions, liveness and the choice
// between a repeat, a resume and a new saved request.
#include "desktop/assistant/ostrel_tools/calendar_calls.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "desktop/assistant/ostrel_tools/local_areas.h"
#include "desktop/assistant/ostrel_tools/operation_id.h"
#include "desktop/assistant/ostrel_tools/tests/tool_call_fixture.h"

namespace ostrel::ostrel_tools {
namespace {

using json::Json;
using testing::BridgeApp;
using testing::kNeedsGrant;
using testing::kOwner;

constexpr char kEvent[] = "0b7c1c1e-5a4f-4f7e-9d3c-1f2e3d4c5b6a";
const Json kNewEvent = {{"title", "Dentist"}, {"event_date", "2025-03-04"}};

std::expected<Json, std::string> calendar(BridgeApp& b, const std::string& tool, Json arguments) {
  return b.t.run(calendar_call(b.call, tool, std::move(arguments)));
}

TEST(CalendarCalls, ReadsGoToTheToolEndpointUnderTheBridgesPurpose) {
  for (const char* purpose : {"qa", "tools"}) {
    BridgeApp b;
    b.call.purpose = purpose;
    b.calendar->reads.push_back({{"content", Json::array()}, {"events", 2}});
    auto read = calendar(b, "get_events", {{"from", "2025-01-01"}, {"request_id", "r-1"}, {"idempotency_key", "k"}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)["events"], 2);
    ASSERT_EQ(b.calendar->read_calls.size(), 1u);
    EXPECT_EQ(b.calendar->read_calls[0],
              Json({{"purpose", purpose},
                    {"params", {{"name", "get_events"}, {"arguments", {{"from", "2025-01-01"}}}}}}));
    // A read keeps no receipt, so it is read afresh each time.
    ASSERT_TRUE(calendar(b, "get_events", nullptr));
    EXPECT_EQ(b.calendar->read_calls.at(1)["params"]["arguments"], Json::object());
    EXPECT_TRUE(b.receipts().empty());
    EXPECT_TRUE(b.call.operations->results.empty());
  }
}

TEST(CalendarCalls, BridgeAndTurnLimits) {
  auto receipts = [](std::size_t calendar, std::size_t edits) {
    std::vector<Json> list(calendar, Json{{"kind", "calendar"}});
    list.insert(list.end(), edits, Json{{"kind", "edit"}});
    return list;
  };
  const struct {
    const char* name;
    std::size_t operations;
    std::vector<Json> receipts;
    std::string outcome;  // "" when the read goes through
  } cases[] = {
      {"499 operations", 499, {}, ""},
      {"500 operations", 500, {}, kRestartConnectionText},
      {"23 calendar receipts and trusted edits", 0, receipts(23, 30), ""},
      {"24 calendar receipts", 0, receipts(24, 0), kTurnCalendarCapText},
      {"24 connection cards and others", 0, {Json{{"status", "needs_connection"}}, Json{{"kind", 7}}}, ""},
  };
  for (const auto& c : cases) {
    BridgeApp b;
    for (std::size_t i = 0; i < c.operations; ++i) b.call.operations->results["op-" + std::to_string(i)] = i;
    b.call.receipts->runs["run-1"] = c.receipts;
    b.call.receipts->runs["run-0"] = receipts(24, 0);
    auto read = calendar(b, "get_events", Json::object());
    EXPECT_EQ(read ? std::string() : read.error(), c.outcome) << c.name;
    EXPECT_EQ(b.calendar->read_calls.size(), c.outcome.empty() ? 1u : 0u) << c.name;
  }
}

TEST(CalendarCalls, ALostPermissionUnderToolsGivesOneConnectionCardPerRun) {
  BridgeApp b;
  b.calendar->reads = {kNeedsGrant, kNeedsGrant};
  for (int i = 0; i < 2; ++i) {
    auto read = calendar(b, "get_events", {{"n", i}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, b.calendar->not_connected_result());
  }
  ASSERT_EQ(b.receipts().size(), 1u);
  EXPECT_EQ(b.receipts()[0]["status"], "needs_connection");
  EXPECT_EQ(b.receipts()[0]["operation"], operation_id(kOwner, "run-1", "get_events", {{"n", 0}}));
  EXPECT_TRUE(b.call.operations->results.empty());

  // Under "qa" the failure is the call's, and another failure always is.
  BridgeApp qa;
  qa.call.purpose = "qa";
  qa.calendar->reads = {kNeedsGrant, "Ostrel is temporarily unavailable"};
  EXPECT_EQ(calendar(qa, "get_events", Json::object()).error(), kNeedsGrant);
  qa.call.purpose = "tools";
  EXPECT_EQ(calendar(qa, "get_events", Json::object()).error(), "Ostrel is temporarily unavailable");
  EXPECT_TRUE(qa.receipts().empty());
}

TEST(CalendarCalls, ACancelledTurnOrAnotherAccountEndsTheCall) {
  BridgeApp stopped;
  stopped.stop->store(true);
  EXPECT_EQ(calendar(stopped, "get_events", Json::object()).error(), kTurnCancelledText);
  EXPECT_EQ(calendar(stopped, "log_event", kNewEvent).error(), kTurnCancelledText);
  EXPECT_TRUE(stopped.calendar->read_calls.empty());
  EXPECT_TRUE(stopped.calendar->executed.empty());

  // The account changes while the read runs: its answer is dropped.
  BridgeApp moved;
  moved.calendar->during_read = [&] { moved.bump_generation(); };
  EXPECT_EQ(calendar(moved, "get_events", Json::object()).error(), kTurnCancelledText);
}

TEST(CalendarCalls, FieldsAreCheckedBeforeAnythingIsSaved) {
  const struct {
    const char* tool;
    Json arguments;
    std::string text;
  } cases[] = {
      {"log_event", Json::array(), kInvalidCalendarFieldsText},
      {"get_events", "2025", kInvalidCalendarFieldsText},
      {"log_event", {{"title", "T"}, {"event_date", "2025-02-30"}}, "Choose a valid date"},
      {"update_event", Json::object(), "Unsupported action field"},
  };
  for (const auto& c : cases) {
    BridgeApp b;
    EXPECT_EQ(calendar(b, c.tool, c.arguments).error(), c.text) << c.tool << " " << c.arguments;
    EXPECT_TRUE(b.calendar->executed.empty());
    EXPECT_TRUE(b.calendar->read_calls.empty());
  }
  BridgeApp unbuilt(false);
  EXPECT_EQ(calendar(unbuilt, "get_events", Json::object()).error(), kCalendarUnavailableText);
}

TEST(CalendarCalls, TheSameWriteInOneTurnIsAnsweredFromTheBridge) {
  BridgeApp b;
  b.call.purpose = "qa";
  Json first_args = kNewEvent;
  first_args["request_id"] = "r-1";
  auto first = calendar(b, "log_event", first_args);
  ASSERT_TRUE(first) << first.error();
  const std::string op = operation_id(kOwner, "run-1", "log_event", kNewEvent);
  EXPECT_EQ(b.calendar->executed, std::vector<std::string>{op});
  EXPECT_EQ((*first)["executed"], op);
  ASSERT_EQ(b.receipts().size(), 1u);
  EXPECT_EQ(b.call.operations->results.at(op), *first);
  auto saved = b.store({{"command", "action"}, {"operation", op}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["request"]["tool"], "qa:log_event") << *saved;

  Json again_args = kNewEvent;
  again_args["idempotency_key"] = "other";
  auto again = calendar(b, "log_event", again_args);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(b.calendar->executed.size(), 1u) << "nothing done twice";
  EXPECT_EQ(b.receipts().size(), 1u);
}

TEST(CalendarCalls, TwoIdenticalWritesArrivingTogetherMakeOneChange) {
  BridgeApp b;
  auto start = [&] {
    return boost::asio::co_spawn(b.t.core->runtime.executor(), calendar_call(b.call, "log_event", kNewEvent),
                                 boost::asio::use_future);
  };
  auto one = start();
  auto two = start();
  auto first = one.get();
  auto second = two.get();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(b.calendar->executed.size(), 1u);
  EXPECT_EQ(b.receipts().size(), 1u);
}

TEST(CalendarCalls, ALaterTurnFindsTheCompletedRequestInTheStore) {
  const struct {
    const char* name;
    const char* tool;
    Json arguments;
    bool verified;
    bool same_request;  // the earlier saved request is executed again
  } cases[] = {
      {"log_event that reads back", "log_event", kNewEvent, true, true},
      {"log_event that no longer reads back", "log_event", kNewEvent, false, false},
      {"update_event", "update_event", {{"event_id", kEvent}, {"title", "Later"}}, true, false},
  };
  for (const auto& c : cases) {
    BridgeApp b;
    ASSERT_TRUE(calendar(b, c.tool, c.arguments)) << c.name;
    const std::string first = operation_id(kOwner, "run-1", c.tool, c.arguments);
    const std::string second = operation_id(kOwner, "run-2", c.tool, c.arguments);
    b.call.run = "run-2";
    b.calendar->verify = c.verified;
    auto repeated = calendar(b, c.tool, c.arguments);
    ASSERT_TRUE(repeated) << c.name << ": " << repeated.error();
    std::vector<std::string> executed = {first, first};
    if (!c.same_request) executed.back() = second;
    if (c.tool == std::string("log_event") && !c.verified) executed.insert(executed.begin() + 1, first);
    EXPECT_EQ(b.calendar->executed, executed) << c.name;
    EXPECT_EQ(b.receipts("run-2").size(), 1u) << c.name;
    EXPECT_EQ(b.receipts("run-2")[0]["operation"], c.same_request ? first : second) << c.name;
    EXPECT_TRUE(b.call.operations->results.contains(second)) << c.name;
  }
}

TEST(CalendarCalls, AnUnfinishedRequestIsResumedUnderItsOwnId) {
  BridgeApp b;
  ASSERT_TRUE(b.store({{"command", "prepare_action"}, {"operation", "earlier-op"}, {"tool", "log_event"},
                       {"args", kNewEvent}}));
  auto resumed = calendar(b, "log_event", kNewEvent);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(b.calendar->executed, std::vector<std::string>{"earlier-op"});
  EXPECT_EQ(b.receipts().at(0)["operation"], "earlier-op");
}

TEST(CalendarCalls, AFailedExecutionKeepsTheSavedRequestAndIsReceipted) {
  BridgeApp b;
  b.calendar->execute_failure = "Ostrel response unavailable; retry the same saved request";
  auto failed = calendar(b, "log_event", kNewEvent);
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(*failed, b.calendar->transport(*b.calendar->execute_failure));
  EXPECT_EQ(b.receipts().size(), 1u);
  const std::string op = operation_id(kOwner, "run-1", "log_event", kNewEvent);
  auto saved = b.store({{"command", "action"}, {"operation", op}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE((*saved)["result"].is_null()) << "still unfinished: " << *saved;

  // Cancelled during execution: the text itself, nothing recorded.
  BridgeApp cancelled;
  cancelled.calendar->execute_failure = kTurnCancelledText;
  EXPECT_EQ(calendar(cancelled, "update_event", {{"event_id", kEvent}, {"title", "X"}}).error(), kTurnCancelledText);
  EXPECT_TRUE(cancelled.receipts().empty());
  EXPECT_TRUE(cancelled.call.operations->results.empty());
}

}  // namespace
}  // namespace ostrel::ostrel_tools
