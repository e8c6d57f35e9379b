#include "desktop/assistant/ostrel_tools/local_calls.h"

#include <exception>
#include <optional>
#include <utility>

#include "desktop/assistant/agent/life_context_tool.h"
#include "desktop/assistant/gmail_tools/gmail_calls.h"
#include "desktop/assistant/ostrel_tools/local_areas.h"
#include "desktop/assistant/ostrel_tools/operation_id.h"
#include "desktop/assistant/ostrel_tools/tool_results.h"

namespace ostrel::ostrel_tools {

using json::Json;

namespace {

constexpr char kLastContactTool[] = "local_last_contact";

bool invitation_read(std::string_view tool) {
  return tool == "local_get_invitation" || tool == "local_list_invitations";
}

// The `properties` of the named tool's input schema; empty when the tool or
// its schema is missing or not an object.
Json declared_fields(const Json& catalog, std::string_view tool) {
  if (!catalog.is_array()) return Json::object();
  for (const auto& definition : catalog) {
    if (!definition.is_object() || definition.value("name", Json()) != tool) continue;
    auto schema = definition.find("inputSchema");
    if (schema == definition.end() || !schema->is_object()) return Json::object();
    auto properties = schema->find("properties");
    return properties != schema->end() && properties->is_object() ? *properties : Json::object();
  }
  return Json::object();
}

bool only_declared(const Json& arguments, const Json& fields) {
  if (!arguments.is_object()) return false;
  for (const auto& [key, value] : arguments.items()) {
    if (!fields.contains(key)) return false;
  }
  return true;
}

Json lookup_result(std::string_view tool, const Json& found) {
  std::string text = json::dump(found);
  if (tool != kLastContactTool && found.is_object() && found.value("untrustedData", Json()) == true) {
    text = std::string(kUntrustedMessagesLine) + "\n" + text;
  }
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})},
              {"structuredContent", found}};
}

}  // namespace

LocalCallResult gmail_call(LocalCallContext call, std::string tool, Json arguments) {
  auto result = co_await gmail_tools::call(call.app, call.owner, std::move(tool), std::move(arguments));
  if (!result) co_return result;
  if (!co_await turn_active(call)) co_return std::unexpected(std::string(kTurnCancelledText));
  co_return result;
}

LocalCallResult message_lookup_call(LocalCallContext call, std::string tool, Json arguments) {
  std::shared_ptr<MessageLookups> lookups = installed_areas(call.app).messages;
  if (!lookups) co_return tool_error(kMessageLookupsUnavailableText);
  if (!co_await turn_active(call)) co_return tool_error(kTurnCancelledText);
  if (arguments.is_null()) arguments = Json::object();
  if (!only_declared(arguments, declared_fields(lookups->catalog(), tool))) co_return tool_error(kUnsupportedFieldsText);

  LookupCall lookup{call.app, call.owner, call.run, call.generation, call.token,
                    [call] { return turn_active(call); }};
  std::expected<Json, std::string> found;
  if (tool == kLastContactTool) {
    found = co_await lookups->last_contact(std::move(lookup), std::move(arguments));
  } else {
    found = co_await lookups->search_messages(std::move(lookup), std::move(arguments));
  }
  if (!found) co_return tool_error(found.error());
  if (!co_await turn_active(call)) co_return tool_error(kTurnCancelledText);
  co_return lookup_result(tool, *found);
}

LocalCallResult life_context_call(LocalCallContext call, Json arguments) {
  std::optional<Json> selected;
  {
    std::lock_guard guard(call.life_context->lock);
    const auto& held = call.life_context->value;
    if (held && held->first == call.run) selected = held->second;
  }
  co_return chat_context::life_context_result(selected ? &*selected : nullptr, arguments);
}

LocalCallResult ai_usage_call(LocalCallContext call, Json arguments) {
  std::shared_ptr<AiUsageReport> usage = installed_areas(call.app).ai_usage;
  if (!usage) co_return std::unexpected(std::string(kAiUsageUnavailableText));
  std::optional<std::expected<Json, std::string>> report;
  // Named before the co_await: a closure made inside it (here, in a try
  // block) is destroyed twice by g++ 12, and with it the area's last hold.
  auto work = [usage, app = call.app, &arguments] { return usage->report(app, arguments); };
  try {
    report = co_await call.app.runtime().blocking(std::move(work));
  } catch (const std::exception&) {
    report.reset();
  }
  if (!report) co_return tool_error(kAiUsageLostText);
  if (!*report) co_return tool_error(report->error());
  co_return text_result(**report);
}

LocalCallResult invitation_call(LocalCallContext call, std::string tool, Json arguments) {
  std::shared_ptr<InvitationArea> invitations = installed_areas(call.app).invitations;
  if (!invitations) co_return std::unexpected(std::string(kInvitationsUnavailableText));
  const bool change = !invitation_read(tool);
  const std::string operation = operation_id(call.owner, call.run, tool, arguments);

  auto guard = co_await call.operations->lock.lock();
  auto& results = call.operations->results;
  if (auto held = results.find(operation); change && held != results.end()) co_return held->second;
  if (results.size() >= kMaxBridgeInvitationOperations) co_return std::unexpected(std::string(kInvitationTurnText));

  auto answered = co_await invitations->call(call.app, call.owner, call.run, call.generation, call.token, call.stop,
                                             tool, arguments);
  Json result = answered ? std::move(*answered) : tool_error(answered.error());
  if (change) results[operation] = result;
  co_return result;
}

}  // namespace ostrel::ostrel_tools
