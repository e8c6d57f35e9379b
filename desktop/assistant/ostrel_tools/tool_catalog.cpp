#include "desktop/assistant/ostrel_tools/tool_catalog.h"

#include "desktop/assistant/agent/life_context_tool.h"

namespace ostrel::ostrel_tools {

namespace {

namespace asio = boost::asio;
using json::Json;

std::string_view name_of(const Json& tool) {
  if (!tool.is_object()) return {};
  auto name = tool.find("name");
  return name != tool.end() && name->is_string() ? std::string_view(name->get_ref<const std::string&>())
                                                 : std::string_view();
}

// `readOnlyHint` counts only as the JSON value true.
bool read_only(const Json& tool) {
  if (!tool.is_object()) return false;
  auto annotations = tool.find("annotations");
  if (annotations == tool.end() || !annotations->is_object()) return false;
  auto hint = annotations->find("readOnlyHint");
  return hint != annotations->end() && *hint == Json(true);
}

bool calendar_tool(std::string_view name) {
  return name == "get_events" || name == "log_event" || name == "update_event";
}

void append(Json& tools, const Json& listing) {
  if (!listing.is_array()) return;
  for (const Json& tool : listing) tools.push_back(tool);
}

}  // namespace

Json calendar_catalog(const DispatchContext& context, const ToolFamilies& families) {
  Json all = families.calendar_catalog(context);
  if (context.scope.calendar_writes() || !all.is_array()) return all;
  Json reading = Json::array();
  for (const Json& tool : all) {
    if (name_of(tool) == "get_events") reading.push_back(tool);
  }
  return reading;
}

asio::awaitable<JsonResult> list_tools(const DispatchContext& context, const ToolFamilies& families) {
  const ToolScope scope = context.scope;
  const bool ai_usage = scope.kind != ToolScope::Inbox;
  // 1.
  Json gmail = co_await families.gmail_catalog(context);
  // 2.
  if (!scope.has_cloud()) {
    Json tools = Json::array();
    append(tools, calendar_catalog(context, families));
    append(tools, gmail);
    append(tools, families.message_catalog(context));
    append(tools, families.artifact_catalog(context));
    if (ai_usage) append(tools, families.ai_usage_catalog(context));
    tools.push_back(chat_context::life_context_tool());
    co_return Json{{"tools", std::move(tools)}};
  }
  // 3.
  if (!families.cloud_catalog) co_return std::unexpected(std::string(kCloudMissingText));
  JsonResult catalog = co_await families.cloud_catalog(context.app, context.owner);
  if (!catalog) co_return std::unexpected(std::move(catalog.error()));
  if (!catalog->is_object() || !catalog->contains("tools") || !(*catalog)["tools"].is_array()) {
    co_return std::unexpected(std::string(kCatalogUnavailableText));
  }
  // 4.
  Json tools = Json::array();
  for (Json& tool : (*catalog)["tools"]) {
    std::string_view name = name_of(tool);
    if (!scope.allows_cloud(name, read_only(tool))) continue;
    if (name.starts_with("local_") || calendar_tool(name)) continue;
    if (families.is_gmail_read_tool(name)) continue;
    tools.push_back(std::move(tool));
  }
  // 5.
  append(tools, calendar_catalog(context, families));
  append(tools, gmail);
  if (scope.kind == ToolScope::Agent) append(tools, families.invitation_catalog(context));
  append(tools, families.message_catalog(context));
  append(tools, families.artifact_catalog(context));
  if (ai_usage) append(tools, families.ai_usage_catalog(context));
  // 6.
  Json kept = Json::array();
  for (Json& tool : tools) {
    if (name_of(tool) != chat_context::kLifeContextToolName) kept.push_back(std::move(tool));
  }
  kept.push_back(chat_context::life_context_tool());
  // 7.
  (*catalog)["tools"] = std::move(kept);
  co_return std::move(*catalog);
}

}  // namespace ostrel::ostrel_tools
