// Saved calendar writes through the command harness as the interface drives
// them, with the real worker and the fake calendar tools: a fresh
// `log_event` sent without reading first, a lost answer taken over on the
// retry instead of added twice, an update answered with another event,
// the receipts of `desktop_calendar_request` and its retries, and an
// offline event edit replayed to the service.
#include <gtest/gtest.h>

#include "core/worker_commands.h"
#include "desktop/data/tests/signed_in_harness.h"
#include "testing/fake_events.h"

namespace ostrel::calendar_tools {
namespace {

using json::Json;
using ostrel::testing::FakeCalendarTools;
using ostrel::testing::TempFolder;
using namespace ostrel_data::testing;
using Fault = FakeCalendarTools::Fault;

constexpr char kEvent[] = "0e0e0e0e-0000-4000-8000-00000000000e";

Json prepare(const char* tool, Json args) {
  return command("prepare_desktop_action", {{"expectedOwner", kOwner}, {"tool", tool}, {"args", std::move(args)}});
}
Json execute(const std::string& operation) {
  return command("execute_desktop_action", {{"expectedOwner", kOwner}, {"operation", operation}});
}
Json request(const std::string& operation, bool retry) {
  return command("desktop_calendar_request", {{"expectedOwner", kOwner}, {"operation", operation}, {"retry", retry}});
}

std::string prepared_id(const fs::path& data, Service& service, const char* tool, Json args) {
  auto out = run_signed_in(data, service, {prepare(tool, std::move(args))});
  EXPECT_EQ(out.size(), 1u);
  EXPECT_TRUE(!out.empty() && out[0].contains("ok")) << (out.empty() ? Json() : out[0]);
  return out.empty() || !out[0].contains("ok") ? std::string() : out[0]["ok"]["id"].get<std::string>();
}

// The receipt of a command's answer; an object holding the whole answer when
// the answer carries none, so that a failure shows what came back.
Json receipt_of(const Json& line) {
  if (line.contains("ok") && line["ok"].is_object() && line["ok"].contains("receipt")) return line["ok"]["receipt"];
  return Json{{"answer", line}, {"event", Json::object()}};
}

TEST(CalendarRoad, ALostAnswerIsTakenOverOnTheRetryAndNeverAddedTwice) {
  TempFolder data{"store"};
  Service service;
  FakeCalendarTools calendar(service);
  const Json lunch = {{"title", "Lunch"}, {"event_date", "2025-03-07"}, {"location", "Cafe"}};
  std::string op = prepared_id(data.path(), service, "log_event", lunch);
  ASSERT_FALSE(op.empty());

  calendar.fault(0, Fault::DropReply);
  auto first = run_signed_in(data.path(), service, {request(op, false), execute(op), request(op, false)});
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(receipt_of(first[0])["status"], "pending") << "prepared, never attempted";
  EXPECT_EQ(receipt_of(first[0])["retryable"], true);
  ASSERT_TRUE(first[1].contains("error")) << first[1];
  EXPECT_EQ(receipt_of(first[2])["status"], "unconfirmed") << "attempted, answer lost";
  EXPECT_EQ(receipt_of(first[2])["event"]["location"], "Cafe") << "what was asked";

  auto calls = calendar.calls();
  ASSERT_EQ(calls.size(), 1u) << "a fresh request is sent without reading first";
  EXPECT_EQ(calls[0]["name"], "log_event");
  EXPECT_EQ(calls[0]["arguments"], Json({{"title", "Lunch"}, {"event_date", "2025-03-07"}, {"location", "Cafe"},
                                         {"request_id", op}, {"visibility", "private"},
                                         {"reminder_enabled", false}}));
  ASSERT_EQ(calendar.events().size(), 1u) << "the lost call took effect";

  auto second = run_signed_in(data.path(), service, {execute(op), request(op, false), execute(op)});
  ASSERT_EQ(second.size(), 3u);
  ASSERT_TRUE(second[0].contains("ok")) << second[0];
  EXPECT_EQ(second[0]["ok"]["readback"]["adopted"], true);
  EXPECT_EQ(receipt_of(second[1])["status"], "saved");
  EXPECT_EQ(receipt_of(second[1])["message"], "Already in your Ostrel calendar. Nothing was added twice.");
  ASSERT_TRUE(second[2].contains("ok")) << second[2];
  EXPECT_EQ(calendar.events().size(), 1u);
  EXPECT_EQ(calendar.calls_of("log_event").size(), 1u) << "never sent again";
  for (const auto& read : calendar.calls_of("get_events")) {
    EXPECT_EQ(read["arguments"],
              Json({{"from", "2025-03-07"}, {"to", "2025-03-07"}, {"query", "Lunch"}, {"limit", 100}}));
  }
  EXPECT_EQ(calendar.calls_of("get_events").size(), 1u)
      << "the take-over; a finished request with a verified read-back is answered from its record";
}

TEST(CalendarRoad, UpdatesAreSavedOnlyWhenTheSameEventReadsBack) {
  TempFolder data{"store"};
  Service service;
  FakeCalendarTools calendar(service);
  calendar.set_events({{{"id", kEvent}, {"title", "Lunch"}, {"event_date", "2025-03-07"}}});
  std::string good = prepared_id(data.path(), service, "update_event", {{"event_id", kEvent}, {"title", "Long lunch"}});
  std::string odd = prepared_id(data.path(), service, "update_event", {{"event_id", kEvent}, {"location", "Park"}});
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(odd.empty());

  calendar.fault(2, Fault::OtherEventId);  // the second update (after one update and its read-back)
  auto out = run_signed_in(data.path(), service, {execute(good), request(good, false), request(odd, true),
                                                  request(odd, false)});
  ASSERT_EQ(out.size(), 4u);
  ASSERT_TRUE(out[0].contains("ok")) << out[0];
  EXPECT_EQ(out[0]["ok"]["readback"]["verified"], true);
  EXPECT_EQ(receipt_of(out[1])["status"], "saved");
  EXPECT_EQ(receipt_of(out[1])["event"]["title"], "Long lunch");
  EXPECT_EQ(receipt_of(out[2])["status"], "unconfirmed") << out[2];
  EXPECT_EQ(receipt_of(out[3])["status"], "unconfirmed") << "attempted, nothing recorded";
  EXPECT_EQ(calendar.calls_of("update_event").size(), 2u);
}

TEST(CalendarRoad, RetriesWhileUnreachableStayPendingAndOneRunsAtATime) {
  TempFolder data{"store"};
  Service service;
  FakeCalendarTools calendar(service);
  std::string op = prepared_id(data.path(), service, "log_event", {{"title", "Tea"}, {"event_date", "2025-04-01"}});
  ASSERT_FALSE(op.empty());

  calendar.fault(0, Fault::Slow);
  Json slow = request(op, true);
  slow["id"] = "slow";
  auto out = run_signed_in(data.path(), service, {slow, request(op, true), request("not-a-uuid", false)});
  ASSERT_EQ(out.size(), 3u);
  int busy = 0, saved = 0, refused = 0;
  for (auto& line : out) {
    line.erase("id");
    if (line == Json({{"error", "A data operation is already running"}})) ++busy;
    if (line == Json({{"error", "Choose a saved calendar request"}})) ++refused;
    if (receipt_of(line)["status"] == "saved") ++saved;
  }
  EXPECT_EQ(busy, 1) << "one retry runs, the other is refused at once";
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(calendar.calls_of("log_event").size(), 1u);

  std::string next = prepared_id(data.path(), service, "log_event", {{"title", "Walk"}, {"event_date", "2025-04-02"}});
  calendar.fault(0, Fault::DropReply);
  auto unreachable = run_signed_in(data.path(), service, {request(next, true)});
  ASSERT_EQ(unreachable.size(), 1u);
  EXPECT_EQ(receipt_of(unreachable[0])["status"], "pending") << unreachable[0];
  EXPECT_EQ(receipt_of(unreachable[0])["needs_connection"], false);
}

TEST(CalendarRoad, AnOtherToolOrAQaRequestIsHandledByItsOwnRules) {
  TempFolder data{"store"};
  Service service;
  FakeCalendarTools calendar(service);
  const std::string qa = "1a1a1a1a-0000-4000-8000-00000000001a";
  const std::string other = "2b2b2b2b-0000-4000-8000-00000000002b";
  // The worker must exist before it can be asked directly.
  (void)run_signed_in(data.path(), service, {});
  for (auto [id, tool] : {std::pair{qa, "qa:update_event"}, std::pair{other, "update_goal"}}) {
    Json saved = worker(data.path(), {{"command", worker_commands::prepare_action}, {"operation", id}, {"tool", tool},
                                      {"args", {{"event_id", kEvent}, {"title", "x"}}}});
    ASSERT_EQ(saved["saved"], true) << saved;
  }
  auto out = run_signed_in(data.path(), service, {request(qa, false), request(other, false), request(qa, true)});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(receipt_of(out[0])["tool"], "update_event");
  EXPECT_EQ(out[1], Json({{"error", "Choose a saved calendar request"}}));
  // The "qa" grant is not connected, while the tools grant is: the request
  // waits for the connection and reaches nothing.
  EXPECT_EQ(receipt_of(out[2])["status"], "pending") << out[2];
  EXPECT_EQ(receipt_of(out[2])["needs_connection"], true);
  EXPECT_TRUE(calendar.calls().empty());
}

TEST(CalendarRoad, AWriteUnderAnExpiredGrantWaitsForTheConnection) {
  TempFolder data{"store"};
  Service service;
  FakeCalendarTools calendar(service);
  service.answer("POST", "/api/oauth/token", Service::json(400, {{"error", "invalid_grant"}}));
  const std::string op = "3c3c3c3c-0000-4000-8000-00000000003c";
  (void)run_signed_in(data.path(), service, {});
  Json saved = worker(data.path(), {{"command", worker_commands::prepare_action}, {"operation", op},
                                    {"tool", "qa:log_event"}, {"args", {{"title", "Tea"}, {"event_date", "2025-04-01"}}}});
  ASSERT_EQ(saved["saved"], true) << saved;
  using ostrel_account::testing::session_for;
  Json expired = keyring("ostrel-qa", session_for(kOwner, service.issuer() + "/api/mcp/personal",
                                                  {"openid", "email", "context.read", "context.write"}, 1, "qa-access"));
  auto out = run_signed_in(data.path(), service, {expired, request(op, true)});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(receipt_of(out[1])["status"], "pending") << out[1];
  EXPECT_EQ(receipt_of(out[1])["needs_connection"], true);
  EXPECT_EQ(receipt_of(out[1])["message"], "Not saved yet. Reconnect your calendar below, then retry this saved request.");
  EXPECT_TRUE(calendar.calls().empty());
}

// An offline event edit is found on the service by its date, then sent as an
// `update_event` that reads back, and the edit is applied.
TEST(CalendarRoad, AnOfflineEventEditIsQueuedReplayedAndApplied) {
  TempFolder data{"store"};
  Service service;
  FakeCalendarTools calendar(service);
  calendar.set_events({{{"id", kEvent}, {"title", "Lunch"}, {"event_date", "2025-03-07"}}});
  service.on("GET", "/api/v1/desktop/events", [&](const Service::Request&) {
    Json items = calendar.events();
    return Service::Response{.status = 200, .body = json::dump(Json{{"owner_id", kOwner}, {"items", items},
                                                                    {"as_of", "mark-1"}})};
  });
  Json queue = command("queue_offline_edit", {{"expectedOwner", kOwner}, {"kind", "event"}, {"record", kEvent},
                                              {"base", {{"title", "Lunch"}, {"anchor_date", "2025-03-07"}}},
                                              {"changes", {{"title", "Long lunch"}}}});
  auto lines = run_signed_in(data.path(), service, {queue, command("sync_offline_edits", {{"expectedOwner", kOwner}})});
  std::vector<Json> out;
  for (auto& line : lines) {
    if (!line.contains("event")) out.push_back(line);
  }
  ASSERT_EQ(out.size(), 2u);
  ASSERT_TRUE(out[1].contains("ok")) << out[1];
  EXPECT_EQ(out[1]["ok"]["results"][0]["outcome"], "applied") << out[1];
  ASSERT_EQ(calendar.calls_of("update_event").size(), 1u);
  EXPECT_EQ(calendar.events()[0]["title"], "Long lunch");
}

}  // namespace
}  // namespace ostrel::calendar_tools
