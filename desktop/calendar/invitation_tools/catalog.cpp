#include "desktop/calendar/invitation_tools/catalog.h"

#include <cmath>

namespace ostrel::invitation_tools {

using json::Json;

namespace {

Json identifier() { return {{"type", "string"}, {"minLength", 1}, {"maxLength", 320}}; }
Json message_text() { return {{"type", "string"}, {"minLength", 1}, {"maxLength", 2000}}; }

Json tool(const char* name, const char* description, Json properties, Json required, bool read_only) {
  return {{"name", name},
          {"description", description},
          {"inputSchema",
           {{"type", "object"},
            {"properties", std::move(properties)},
            {"required", std::move(required)},
            {"additionalProperties", false}}},
          {"annotations", {{"readOnlyHint", read_only}, {"destructiveHint", false}, {"idempotentHint", true}}}};
}

const Json& member(const Json& value, std::string_view key) {
  static const Json missing;
  if (!value.is_object()) return missing;
  auto it = value.find(key);
  return it == value.end() ? missing : *it;
}

}  // namespace

Json catalog() {
  Json guest_schema = {{"type", "object"},
                       {"properties",
                        {{"person_id", identifier()},
                         {"peer", identifier()},
                         {"text", message_text()},
                         {"followup_text", message_text()}}},
                       {"required", {"person_id", "peer", "text", "followup_text"}},
                       {"additionalProperties", false}};
  return Json::array({
      tool("local_create_invitation",
           "Save an iMessage invitation and one follow-up draft per guest. Use a canonical event and uniquely matched "
           "saved Ostrel contacts; sync Calendar and Contacts first. One immutable plan per event, 1\u201350 guests. "
           "Saving sends nothing. WhatsApp sending is not available in this workflow yet.",
           {{"event_id", identifier()},
            {"followup_after_hours", {{"type", "integer"}, {"minimum", 1}, {"maximum", 720}}},
            {"guests", {{"type", "array"}, {"minItems", 1}, {"maxItems", 50}, {"items", std::move(guest_schema)}}}},
           {"event_id", "followup_after_hours", "guests"}, false),
      tool("local_list_invitations",
           "List saved invitation summaries and due follow-up counts. No source app is read. Saved plans survive app "
           "restart; monitoring/sending does not run with Ostrel closed.",
           Json::object(), Json::array(), true),
      tool("local_get_invitation",
           "Read the exact saved invitation, guests, drafts, replies observed, response states and transport "
           "receipts. Submitted is not delivered. Never replace an uncertain or attempted send.",
           {{"campaign", identifier()}}, {"campaign"}, true),
      tool("local_send_invitation",
           "Review and send ONE saved initial invitation or due follow-up through iMessage. Repeated calls use the "
           "same immutable message ID and never resend attempted requests. Requires Reviewed interaction for Messages; "
           "sending iMessages is not available on Linux. Follow-ups stop on any newly observed reply, accepted/declined/stopped "
           "guest or past event. No automatic sends.",
           {{"campaign", identifier()},
            {"person_id", identifier()},
            {"stage", {{"type", "string"}, {"enum", {"initial", "followup"}}}}},
           {"campaign", "person_id", "stage"}, false),
      tool("local_check_invitation_replies",
           "Ask permission to read and share the latest 100 direct iMessage rows for ONE invited guest with the "
           "selected assistant provider. Saves the latest incoming timestamp, never assumes RSVP from mere activity. "
           "Groups and attachments excluded; local history may be incomplete. A reply stops scheduled follow-up.",
           {{"campaign", identifier()}, {"person_id", identifier()}}, {"campaign", "person_id"}, false),
      tool("local_set_invitation_response",
           "Review an accepted, declined or stopped state for ONE guest. Use an explicit reply or user direction, "
           "never infer acceptance from no reply. Terminal response stops further sends.",
           {{"campaign", identifier()},
            {"person_id", identifier()},
            {"response", {{"type", "string"}, {"enum", {"accepted", "declined", "stopped"}}}}},
           {"campaign", "person_id", "response"}, false),
  });
}

std::expected<std::string, std::string> field(const Json& value, std::string_view key) {
  const Json& found = member(value, key);
  if (!found.is_string()) return std::unexpected("Choose " + std::string(key));
  const auto& text = found.get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxFieldBytes) return std::unexpected("Choose " + std::string(key));
  return text;
}

std::expected<std::string, std::string> field_text(const Json& value) {
  const Json& found = member(value, "text");
  if (!found.is_string()) return std::unexpected(std::string(kSavedTextUnavailableText));
  const auto& text = found.get_ref<const std::string&>();
  if (text.size() > kMaxTextBytes || text.find_first_not_of(" \t\n\r\f\v") == std::string::npos) {
    return std::unexpected(std::string(kSavedTextUnavailableText));
  }
  return text;
}

std::expected<Json, std::string> guest(const Json& plan, std::string_view person) {
  const Json& guests = member(plan, "guests");
  if (guests.is_array()) {
    for (const auto& entry : guests) {
      const Json& id = member(entry, "person_id");
      if (id.is_string() && id.get_ref<const std::string&>() == person) return entry;
    }
  }
  return std::unexpected(std::string(kGuestNotInvitedText));
}

double latest_reply(const Json& thread, std::int64_t lower, std::int64_t upper) {
  const Json& messages = member(thread, "messages");
  if (!messages.is_array()) return 0;
  const double low = static_cast<double>(lower);
  const double high = static_cast<double>(upper);
  double best = 0;
  for (const auto& message : messages) {
    if (member(message, "sent") != Json(false)) continue;
    const Json& at = member(message, "at");
    if (!at.is_number()) continue;
    const double time = at.get<double>();
    if (!std::isfinite(time) || !(time > low) || !(time <= high)) continue;
    best = std::max(best, time);
  }
  return best;
}

}  // namespace ostrel::invitation_tools
