#include "desktop/assistant/ostrel_tools/bridge_attach.h"

#include "desktop/account/grants.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/artifacts/artifact_library.h"
#include "desktop/assistant/gmail_tools/gmail_calls.h"
#include "desktop/assistant/gmail_tools/gmail_guard.h"
#include "desktop/assistant/ostrel_tools/calendar_calls.h"
#include "desktop/assistant/ostrel_tools/cloud_call.h"
#include "desktop/assistant/ostrel_tools/cloud_rpc.h"
#include "desktop/assistant/ostrel_tools/local_areas.h"
#include "desktop/assistant/ostrel_tools/local_calls.h"
#include "desktop/assistant/ostrel_tools/tool_bridge.h"

namespace ostrel::ostrel_tools {

namespace {

namespace asio = boost::asio;
using json::Json;

asio::awaitable<JsonResult> artifact_call(const DispatchContext& context, std::string name, Json arguments) {
  artifact_library::BridgeContext bridge{context.app, context.owner, context.run, context.generation, context.stop};
  co_return co_await artifact_library::call(std::move(bridge), std::move(name), std::move(arguments));
}

// The Gmail read tools the owner's mail grant offers now, in their order;
// any failure on the way lists none.
asio::awaitable<Json> gmail_catalog(const DispatchContext& context) {
  Json listed = Json::array();
  auto ready = ostrel_account::mail_grant_ready(context.app, context.owner);
  if (!ready || !*ready) co_return listed;
  auto result = co_await gmail_tools::rpc(context.app, context.owner, "tools/list", Json::object());
  if (!result || !result->is_object() || !result->contains("tools") || !(*result)["tools"].is_array()) co_return listed;
  for (const Json& tool : (*result)["tools"]) {
    if (!tool.is_object() || !tool.contains("name") || !tool["name"].is_string()) continue;
    const Json* hint = tool.contains("annotations") && tool["annotations"].is_object() &&
                               tool["annotations"].contains("readOnlyHint")
                           ? &tool["annotations"]["readOnlyHint"]
                           : nullptr;
    if (gmail_tools::is_read_tool(tool["name"].get<std::string>()) && hint != nullptr && *hint == Json(true)) {
      listed.push_back(tool);
    }
  }
  co_return listed;
}

// A cloud tool of the owner's catalogue, through the bridge's receipts,
// trusted-edit switch and scope.
asio::awaitable<JsonResult> cloud_call(const DispatchContext& context, std::string name, Json arguments) {
  CloudBridge bridge{context.app,
                     context.owner,
                     context.run,
                     context.generation,
                     context.stop,
                     context.token,
                     context.receipts,
                     context.trusted_edits,
                     [scope = context.scope](std::string_view tool, bool read_only) {
                       return scope.allows_cloud(tool, read_only);
                     },
                     {}};
  co_return co_await call_cloud_tool(std::move(bridge), std::move(name), std::move(arguments));
}

// A family served by the calendar and local tool calls.
template <auto Family>
asio::awaitable<JsonResult> local_family(const DispatchContext& context, std::string name, Json arguments) {
  co_return co_await Family(local_call(context), std::move(name), std::move(arguments));
}

asio::awaitable<JsonResult> ai_usage(const DispatchContext& context, std::string, Json arguments) {
  co_return co_await ai_usage_call(local_call(context), std::move(arguments));
}

}  // namespace

std::shared_ptr<const ToolFamilies> program_families() {
  ToolFamilies families = missing_families();
  families.is_gmail_read_tool = gmail_tools::is_read_tool;
  families.gmail_catalog = gmail_catalog;
  families.gmail = local_family<gmail_call>;
  families.artifact_catalog = [](const DispatchContext&) { return artifact_library::catalog(); };
  families.artifacts = artifact_call;
  families.cloud_catalog = catalog;
  families.cloud = cloud_call;
  // The areas built apart from the bridge are listed only while the
  // application has them.
  families.calendar_catalog = [](const DispatchContext& context) {
    return catalog_of(installed_areas(context.app).calendar);
  };
  families.invitation_catalog = [](const DispatchContext& context) {
    return catalog_of(installed_areas(context.app).invitations);
  };
  families.message_catalog = [](const DispatchContext& context) {
    return catalog_of(installed_areas(context.app).messages);
  };
  families.ai_usage_catalog = [](const DispatchContext& context) {
    return catalog_of(installed_areas(context.app).ai_usage);
  };
  families.calendar = local_family<calendar_call>;
  families.messages = local_family<message_lookup_call>;
  families.invitations = local_family<invitation_call>;
  families.ai_usage = ai_usage;
  return std::make_shared<const ToolFamilies>(std::move(families));
}

void attach(const app::AppHandle& app, std::shared_ptr<const ToolFamilies> families) {
  ostrel_agent::DataTools tools;
  tools.start = [families](const app::AppHandle& app, const std::string& owner, const std::string& run,
                           std::uint64_t generation,
                           std::uint8_t scope) -> std::expected<std::unique_ptr<ostrel_agent::DataToolBridge>, std::string> {
    auto bridge = ToolBridge::start(app, owner, run, generation, ToolScope::from_byte(scope), families);
    if (!bridge) return std::unexpected(std::move(bridge.error()));
    return std::unique_ptr<ostrel_agent::DataToolBridge>(std::move(*bridge));
  };
  // Until the families reach the owner's cloud catalogue, a turn with data
  // tools is refused before it starts.
  if (families->cloud_catalog) tools.catalog = families->cloud_catalog;
  app.state<ostrel_agent::AgentState>().services.data_tools = std::move(tools);
}

}  // namespace ostrel::ostrel_tools
