#include "desktop/agent/session_bridges.h"

namespace ostrel::ostrel_agent {

void SessionBridges::bind_run(std::string_view, bool, const json::Json*) {}

std::vector<json::Json> SessionBridges::receipts(std::string_view) const { return {}; }

std::expected<SessionBridges, std::string> start_bridges(const BridgeRequest&) { return SessionBridges{}; }

bool serves_life_context() { return false; }

std::expected<std::vector<json::Json>, std::string> tool_servers(const SessionBridges&, const app::AppHandle&) {
  return std::vector<json::Json>{};
}

}  // namespace ostrel::ostrel_agent
