#include "desktop/agent/session_bridges.h"

namespace ostrel::ostrel_agent {

void SessionBridges::bind_run(std::string_view run_id, bool trusted_edits, const json::Json* life_context) {
  if (!data_) return;
  data_->bind_run(run_id);
  data_->set_trusted_edits(trusted_edits);
  if (life_context != nullptr) data_->bind_life_context(run_id, *life_context);
}

std::vector<json::Json> SessionBridges::receipts(std::string_view run_id) const {
  return data_ ? data_->receipts(run_id) : std::vector<json::Json>{};
}

std::expected<SessionBridges, std::string> start_bridges(const BridgeRequest& request, const DataTools& tools) {
  if (!tools.start) return SessionBridges{};
  auto data = tools.start(request.app, request.owner, request.run_id, request.generation, request.scope);
  if (!data || !*data) return std::unexpected(std::string(kToolsFailedText));
  return SessionBridges(std::move(*data));
}

bool serves_life_context(const DataTools& tools) { return static_cast<bool>(tools.start); }

std::expected<std::vector<json::Json>, std::string> tool_servers(const SessionBridges& bridges,
                                                                  const app::AppHandle& app) {
  std::vector<json::Json> servers;
  if (const DataToolBridge* data = bridges.data()) {
    auto entry = data->config(app);
    if (!entry) return std::unexpected(std::move(entry.error()));
    servers.push_back(std::move(*entry));
  }
  return servers;
}

}  // namespace ostrel::ostrel_agent
