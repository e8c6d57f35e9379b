// The loopback tool bridges started with a live agent-runtime session: the
// browser review bridge, the data tool bridge and the Linear bridge. They
// live as long as the session, are bound to each run the session serves, and
// each gives the runtime one tool server entry.
//
// This build has no tool bridges yet: `start_bridges` starts none and the
// runtime is given no tool servers. A turn that asks for the data or Linear
// tools is refused before it gets here, so nothing a turn relies on is
// missing; the turn's life context goes whole into its prompt.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_agent {

inline constexpr char kBrowserReviewFailedText[] = "Could not open browser review";
inline constexpr char kToolsFailedText[] = "Could not open Ostrel tools";
inline constexpr char kLinearBridgeFailedText[] = "Linear bridge unavailable";

// What the bridges of a new session are started for.
struct BridgeRequest {
  app::AppHandle app;
  std::string owner;
  std::uint64_t generation = 0;
  std::string run_id;
  bool browser_ready = false;  // start the browser review bridge
  std::uint8_t scope = 0;      // the data tool bridge's scope (`tool_scope`)
  bool linear_tools = false;   // start the Linear bridge
};

// The bridges of one session; dropping them stops them.
class SessionBridges {
 public:
  // Makes `run_id` the run every bridge serves, sets the data tools'
  // trusted-edits switch, and, when the turn's context was compacted, hands
  // the data tool bridge the full selected records for the life-context tool.
  void bind_run(std::string_view run_id, bool trusted_edits, const json::Json* life_context);

  // The calendar receipts the data tool bridge recorded for `run_id`.
  std::vector<json::Json> receipts(std::string_view run_id) const;
};

// Starts the bridges the request asks for; a failure stops the ones already
// started and gives the failed bridge's text.
std::expected<SessionBridges, std::string> start_bridges(const BridgeRequest& request);

// Whether a session's data tool bridge serves the life-context tool, so that
// a large life context may go into the prompt compacted and the runtime
// fetches the rest. Not in this build: the context goes whole.
bool serves_life_context();

// The tool server entries for the runtime's session, in the order browser,
// data tools, Linear.
std::expected<std::vector<json::Json>, std::string> tool_servers(const SessionBridges& bridges,
                                                                  const app::AppHandle& app);

}  // namespace ostrel::ostrel_agent
