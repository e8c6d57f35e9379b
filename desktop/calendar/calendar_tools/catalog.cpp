#include "desktop/calendar/calendar_tools/catalog.h"

namespace ostrel::calendar_tools {

using json::Json;

namespace {

Json text() { return {{"type", "string"}}; }

Json definition(const char* name, const char* description, Json properties, const Json* required, Json annotations) {
  Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  if (required) schema["required"] = *required;
  schema["additionalProperties"] = false;
  return {{"name", name}, {"description", description}, {"inputSchema", std::move(schema)},
          {"annotations", std::move(annotations)}};
}

}  // namespace

Json catalog() {
  Json fields = Json::object();
  for (const char* name : {"title", "event_date", "event_time", "end_date", "end_time", "timezone", "location",
                           "description"}) {
    fields[name] = text();
  }
  fields["reminder_enabled"] = {{"type", "boolean"}};
  fields["reminder_minutes_before"] = {{"type", "integer"}, {"minimum", 0}, {"maximum", 10080}};

  const Json log_required = Json::array({"title", "event_date"});
  Json log = definition("log_event",
                        "Create a private Ostrel calendar event when the user explicitly asks to add, schedule or "
                        "create it. Executes directly and returns the saved event; no second confirmation. Use a "
                        "real date and the user's timezone. Never use for a suggestion the user has not accepted.",
                        fields, &log_required,
                        {{"readOnlyHint", false}, {"destructiveHint", false}, {"idempotentHint", false}});

  fields["event_id"] = {{"type", "string"}, {"description", "Canonical event ID from Ostrel, never guessed"}};

  Json read_fields = {{"query", text()},
                      {"from", text()},
                      {"to", text()},
                      {"timezone", text()},
                      {"range", {{"type", "string"}, {"enum", {"today", "week", "month", "year", "decade"}}}},
                      {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 100}}},
                      {"offset", {{"type", "integer"}, {"minimum", 0}}}};
  Json read = definition("get_events",
                         "Read the user's Ostrel calendar. Read existing events before rescheduling or planning "
                         "around them. Never treat unavailable data as an empty calendar.",
                         std::move(read_fields), nullptr, {{"readOnlyHint", true}});

  const Json update_required = Json::array({"event_id"});
  Json update = definition("update_event",
                           "Update an existing Ostrel calendar event at the user's explicit request. Executes "
                           "directly. Read the canonical ID first; omit fields that should stay unchanged. Never "
                           "create a replacement.",
                           fields, &update_required,
                           {{"readOnlyHint", false}, {"destructiveHint", false}, {"idempotentHint", true}});

  return Json::array({std::move(read), std::move(log), std::move(update)});
}

}  // namespace ostrel::calendar_tools
