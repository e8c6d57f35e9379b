#include "desktop/ostrel_tools/bridge_attach.h"

#include "desktop/agent/agent_state.h"
#include "desktop/artifacts/artifact_library.h"
#include "desktop/ostrel_tools/tool_bridge.h"

namespace ostrel::ostrel_tools {

namespace {

namespace asio = boost::asio;
using json::Json;

asio::awaitable<JsonResult> artifact_call(const DispatchContext& context, std::string name, Json arguments) {
  artifact_library::BridgeContext bridge{context.app, context.owner, context.run, context.generation, context.stop};
  co_return co_await artifact_library::call(std::move(bridge), std::move(name), std::move(arguments));
}

}  // namespace

std::shared_ptr<const ToolFamilies> program_families() {
  ToolFamilies families = missing_families();
  families.artifact_catalog = [] { return artifact_library::catalog(); };
  families.artifacts = artifact_call;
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
