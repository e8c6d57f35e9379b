#include "desktop/assistant/agent/session_bridges.h"

namespace ostrel::ostrel_agent {

void SessionBridges::bind_run(std::string_view run_id, bool trusted_edits, const json::Json* life_context) {
  if (linear_) linear_->bind_run(run_id);
  if (!data_) return;
  data_->bind_run(run_id);
  data_->set_trusted_edits(trusted_edits);
  if (life_context != nullptr) data_->bind_life_context(run_id, *life_context);
}

std::vector<json::Json> SessionBridges::receipts(std::string_view run_id) const {
  return data_ ? data_->receipts(run_id) : std::vector<json::Json>{};
}

std::expected<SessionBridges, std::string> start_bridges(const BridgeRequest& request, const DataTools& tools,
                                                         const BrowserTools& browser, const LinearTools& linear) {
  std::unique_ptr<BrowserToolBridge> browser_bridge;
  if (request.browser_ready && browser.start) {
    auto started = browser.start(request.app, request.owner, request.generation);
    if (!started || !*started) return std::unexpected(std::string(kBrowserReviewFailedText));
    browser_bridge = std::move(*started);
  }
  std::unique_ptr<DataToolBridge> data;
  if (tools.start) {
    auto started = tools.start(request.app, request.owner, request.run_id, request.generation, request.scope);
    if (!started || !*started) return std::unexpected(std::string(kToolsFailedText));
    data = std::move(*started);
  }
  std::unique_ptr<LinearToolBridge> linear_bridge;
  if (request.linear_tools) {
    if (!linear.start) return std::unexpected(std::string(kLinearBridgeFailedText));
    auto started = linear.start(request.app, request.owner, request.generation, request.run_id);
    if (!started || !*started) return std::unexpected(std::string(kLinearBridgeFailedText));
    linear_bridge = std::move(*started);
  }
  return SessionBridges(std::move(browser_bridge), std::move(data), std::move(linear_bridge));
}

bool serves_life_context(const DataTools& tools) { return static_cast<bool>(tools.start); }

std::expected<std::vector<json::Json>, std::string> tool_servers(const SessionBridges& bridges,
                                                                  const app::AppHandle& app) {
  std::vector<json::Json> servers;
  auto add = [&](const auto* bridge) -> std::expected<void, std::string> {
    if (bridge == nullptr) return {};
    auto entry = bridge->config(app);
    if (!entry) return std::unexpected(std::move(entry.error()));
    servers.push_back(std::move(*entry));
    return {};
  };
  if (auto added = add(bridges.browser()); !added) return std::unexpected(std::move(added.error()));
  if (auto added = add(bridges.data()); !added) return std::unexpected(std::move(added.error()));
  if (auto added = add(bridges.linear()); !added) return std::unexpected(std::move(added.error()));
  return servers;
}

}  // namespace ostrel::ostrel_agent
