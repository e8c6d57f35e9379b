#include "desktop/calendar/calendar_tools/receipts.h"

#include <array>

#include "desktop/calendar/calendar_tools/readback.h"
#include "desktop/calendar/calendar_tools/tool_client.h"

namespace ostrel::calendar_tools {

using json::Json;

namespace {

constexpr std::array<const char*, 11> kEventMembers = {
    "id",       "title",       "event_date", "event_time",       "end_date",  "end_time",
    "timezone", "location",    "description", "reminder_enabled", "reminder_minutes_before"};
constexpr std::array<const char*, 7> kAskedMembers = {"title",    "event_date", "event_time", "end_date",
                                                      "end_time", "timezone",   "location"};

const Json& member(const Json& value, const char* key) {
  static const Json missing;
  if (!value.is_object()) return missing;
  auto it = value.find(key);
  return it == value.end() ? missing : *it;
}

bool has(const Json& value, const char* key) { return value.is_object() && value.contains(key); }

}  // namespace

Json receipt(std::string_view tool, std::string_view operation, const Json& arguments, const Json& result) {
  const Json answer = payload(result);
  const Json& readback_event = member(member(result, "readback"), "event");
  const Json source = readback_event.is_object() ? readback_event : member(answer, "event");
  const Json& is_error = member(result, "isError");

  bool saved = verified(result) && is_error != true && member(answer, "verified") != false;
  if (saved && tool == "update_event") {
    const Json& id = member(source, "id");
    saved = id.is_string() && id == member(arguments, "event_id");
  }
  std::string status;
  std::string message;
  if (saved) {
    status = "saved";
    message = member(member(result, "readback"), "adopted") == true ? kAdoptedMessage : kSavedMessage;
  } else if (is_error == true && member(result, "transport") == true) {
    status = "pending";
    message = member(result, "needs_connection") == true ? kReconnectMessage : kKeptMessage;
  } else if (is_error == true) {
    status = "failed";
    message = kFailedMessage;
  } else {
    status = "unconfirmed";
    message = kUnconfirmedMessage;
  }

  Json event = Json::object();
  for (const char* key : kEventMembers) {
    const Json& value = member(source, key);
    if (!value.is_null()) event[key] = value;
  }
  if (!saved) {
    for (const char* key : kAskedMembers) {
      if (!event.contains(key) && has(arguments, key)) event[key] = arguments[key];
    }
  }
  if (!event.contains("timezone") && has(arguments, "timezone")) event["timezone"] = arguments["timezone"];

  std::string title = "Calendar event";
  if (member(arguments, "title").is_string()) {
    title = arguments["title"].get<std::string>();
  } else if (member(source, "title").is_string()) {
    title = source["title"].get<std::string>();
  }
  return {{"operation", operation},
          {"tool", tool},
          {"status", status},
          {"verified", saved},
          {"retryable", !saved && is_id(Json(std::string(operation)))},
          {"needs_connection", status == "pending" && member(result, "needs_connection") == true},
          {"event", std::move(event)},
          {"title", std::move(title)},
          {"message", std::move(message)}};
}

Json connection_card(std::string_view tool, std::string_view operation) {
  return {{"operation", operation}, {"tool", tool},          {"status", "needs_connection"},
          {"event", Json::object()}, {"title", "Calendar"}, {"message", kCardMessage}};
}

Json not_connected_result() {
  return {{"isError", true},
          {"needs_connection", true},
          {"content", Json::array({{{"type", "text"}, {"text", kNotConnectedText}}})}};
}

}  // namespace ostrel::calendar_tools
