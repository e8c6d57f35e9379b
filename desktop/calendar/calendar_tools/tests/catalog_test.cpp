// The calendar catalogue as the agent sees it, whole.
#include "desktop/calendar/calendar_tools/catalog.h"

#include <gtest/gtest.h>

namespace ostrel::calendar_tools {
namespace {

using json::Json;

TEST(CalendarCatalog, GoldenDefinitions) {
  const Json fields = Json::parse(R"({
    "title":{"type":"string"},"event_date":{"type":"string"},"event_time":{"type":"string"},
    "end_date":{"type":"string"},"end_time":{"type":"string"},"timezone":{"type":"string"},
    "location":{"type":"string"},"description":{"type":"string"},"reminder_enabled":{"type":"boolean"},
    "reminder_minutes_before":{"type":"integer","minimum":0,"maximum":10080}})");
  Json update_fields = fields;
  update_fields["event_id"] = {{"type", "string"}, {"description", "Canonical event ID from Ostrel, never guessed"}};
  const Json expected = Json::array({
      {{"name", "get_events"},
       {"description",
        "Read the user's Ostrel calendar. Read existing events before rescheduling or planning around them. Never "
        "treat unavailable data as an empty calendar."},
       {"inputSchema", Json::parse(R"({"type":"object","additionalProperties":false,"properties":{
          "query":{"type":"string"},"from":{"type":"string"},"to":{"type":"string"},"timezone":{"type":"string"},
          "range":{"type":"string","enum":["today","week","month","year","decade"]},
          "limit":{"type":"integer","minimum":1,"maximum":100},"offset":{"type":"integer","minimum":0}}})")},
       {"annotations", {{"readOnlyHint", true}}}},
      {{"name", "log_event"},
       {"description",
        "Create a private Ostrel calendar event when the user explicitly asks to add, schedule or create it. "
        "Executes directly and returns the saved event; no second confirmation. Use a real date and the user's "
        "timezone. Never use for a suggestion the user has not accepted."},
       {"inputSchema",
        {{"type", "object"}, {"properties", fields}, {"required", {"title", "event_date"}},
         {"additionalProperties", false}}},
       {"annotations", {{"readOnlyHint", false}, {"destructiveHint", false}, {"idempotentHint", false}}}},
      {{"name", "update_event"},
       {"description",
        "Update an existing Ostrel calendar event at the user's explicit request. Executes directly. Read the "
        "canonical ID first; omit fields that should stay unchanged. Never create a replacement."},
       {"inputSchema",
        {{"type", "object"}, {"properties", update_fields}, {"required", {"event_id"}},
         {"additionalProperties", false}}},
       {"annotations", {{"readOnlyHint", false}, {"destructiveHint", false}, {"idempotentHint", true}}}},
  });
  EXPECT_EQ(catalog(), expected);
  EXPECT_EQ(catalog(), catalog()) << "built afresh, always the same";
}

}  // namespace
}  // namespace ostrel::calendar_tools
