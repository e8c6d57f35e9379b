// The receipt status table, the event members a receipt shows, the
// connection card and the not-connected result.
#include "desktop/calendar/calendar_tools/receipts.h"

#include <gtest/gtest.h>

#include "desktop/assistant/agent/answer_blocks.h"
#include "desktop/calendar/calendar_tools/readback.h"
#include "desktop/calendar/calendar_tools/tool_client.h"

namespace ostrel::calendar_tools {
namespace {

using json::Json;

constexpr char kOp[] = "7c7c7c7c-0000-4000-8000-000000000007";
constexpr char kEvent[] = "0a0a0a0a-0000-4000-8000-00000000000a";

const Json kEv = {{"id", kEvent}, {"title", "Lunch"}, {"event_date", "2025-03-07"}};

Json read_back(Json result, bool adopted = false) { return with_readback(result, kEv, adopted); }

TEST(CalendarReceipt, StatusFollowsTheTable) {
  const Json args = {{"title", "Lunch"}, {"event_date", "2025-03-07"}};
  const Json update_args = {{"event_id", kEvent}, {"title", "Lunch"}};
  const Json other_update = {{"event_id", "0b0b0b0b-0000-4000-8000-00000000000b"}};
  struct Case {
    const char* name;
    const char* tool;
    Json arguments;
    Json result;
    const char* status;
    const char* message;
  };
  const Case cases[] = {
      {"saved", "log_event", args, read_back({{"structuredContent", {{"event", kEv}}}}), "saved", kSavedMessage},
      {"adopted", "log_event", args, read_back(Json::object(), true), "saved", kAdoptedMessage},
      {"service says unverified", "log_event", args, read_back({{"structuredContent", {{"verified", false}}}}),
       "unconfirmed", kUnconfirmedMessage},
      {"update of another event", "update_event", other_update, read_back(Json::object()), "unconfirmed",
       kUnconfirmedMessage},
      {"update saved", "update_event", update_args, read_back(Json::object()), "saved", kSavedMessage},
      {"expired grant", "log_event", args, transport("Ostrel permission expired or revoked; reconnect"), "pending",
       kReconnectMessage},
      {"network", "log_event", args, transport("Could not reach Ostrel. Check your connection and retry."),
       "pending", kKeptMessage},
      {"refused", "log_event", args, {{"isError", true}}, "failed", kFailedMessage},
      {"refused with odd transport", "log_event", args, {{"isError", true}, {"transport", "yes"}}, "failed",
       kFailedMessage},
      {"no answer yet", "log_event", args, Json::object(), "unconfirmed", kUnconfirmedMessage},
      {"isError not a boolean", "log_event", args, {{"isError", "true"}}, "unconfirmed", kUnconfirmedMessage},
  };
  for (const auto& c : cases) {
    Json r = receipt(c.tool, kOp, c.arguments, c.result);
    EXPECT_EQ(r["status"], c.status) << c.name;
    EXPECT_EQ(r["message"], c.message) << c.name;
    EXPECT_EQ(r["verified"], std::string(c.status) == "saved") << c.name;
    EXPECT_EQ(r["retryable"], std::string(c.status) != "saved") << c.name;
    EXPECT_EQ(r["needs_connection"], std::string(c.message) == kReconnectMessage) << c.name;
    EXPECT_EQ(r["tool"], c.tool) << c.name;
    EXPECT_EQ(r["operation"], kOp) << c.name;
  }
}

TEST(CalendarReceipt, ShowsWhatWasAskedUntilItIsSaved) {
  const Json args = {{"title", "Lunch"}, {"event_date", "2025-03-07"}, {"location", "Cafe"}, {"timezone", "UTC"},
                     {"description", "not copied"}};
  Json pending = receipt("log_event", "not-a-uuid", args, transport("offline"));
  EXPECT_EQ(pending["event"],
            Json({{"title", "Lunch"}, {"event_date", "2025-03-07"}, {"location", "Cafe"}, {"timezone", "UTC"}}));
  EXPECT_EQ(pending["retryable"], false) << "the operation is not a UUID";

  Json saved = receipt("log_event", kOp, args, read_back(Json::object()));
  EXPECT_EQ(saved["event"], Json({{"id", kEvent}, {"title", "Lunch"}, {"event_date", "2025-03-07"},
                                  {"timezone", "UTC"}}))
      << "what the read-back carries, plus the asked time zone";

  Json untitled = receipt("update_event", kOp, {{"event_id", kEvent}}, Json::object());
  EXPECT_EQ(untitled["title"], "Calendar event");
  Json from_event = receipt("log_event", kOp, Json::object(), {{"structuredContent", {{"event", kEv}}}});
  EXPECT_EQ(from_event["title"], "Lunch");
}

TEST(CalendarReceipt, GoldenFormsAndTheirAnswerBlocks) {
  Json r = receipt("log_event", kOp, {{"title", "Tea `at` five"}, {"event_date", "2025-03-07"}},
                   read_back(Json::object(), true));
  r["event"].erase("id");
  const std::string block = append_receipts("Done.", {r, connection_card("get_events", "op-2")});
  EXPECT_EQ(block,
            "Done.\n\n```ostrel-event\n"
            R"({"event":{"event_date":"2025-03-07","title":"Lunch"},"message":"Already in your Ostrel calendar. )"
            R"(Nothing was added twice.","needs_connection":false,"operation":"7c7c7c7c-0000-4000-8000-000000000007",)"
            R"("retryable":false,"status":"saved","title":"Tea \u0060at\u0060 five","tool":"log_event","verified":true})"
            "\n```\n\n```ostrel-event\n"
            R"({"event":{},"message":"Ostrel couldn't open your calendar for this chat.","operation":"op-2",)"
            R"("status":"needs_connection","title":"Calendar","tool":"get_events"})"
            "\n```");
  EXPECT_EQ(not_connected_result(), Json::parse(std::string(R"({"isError":true,"needs_connection":true,
      "content":[{"type":"text","text":")") + kNotConnectedText + "\"}]}"));
}

}  // namespace
}  // namespace ostrel::calendar_tools
