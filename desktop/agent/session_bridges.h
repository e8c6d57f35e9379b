// The loopback tool bridges started with a live agent-runtime session: the
// browser review bridge, the data tool bridge and the Linear bridge. They
// live as long as the session, are bound to each run the session serves, and
// each gives the runtime one tool server entry.
//
// The data tool bridge belongs to the tool bridge area, which the program
// plugs in as `DataTools` of the turn services; without it no data bridge
// starts and a turn that asks for the data tools is refused before it gets
// here. The browser and Linear bridges are not part of this build: none
// starts, and a turn that asks for the Linear tools is refused likewise.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_agent {

inline constexpr char kBrowserReviewFailedText[] = "Could not open browser review";
inline constexpr char kToolsFailedText[] = "Could not open Ostrel tools";
inline constexpr char kLinearBridgeFailedText[] = "Linear bridge unavailable";

// The data tool bridge as a session holds it.
class DataToolBridge {
 public:
  virtual ~DataToolBridge() = default;
  // Serves `run_id` from now on: only its receipts are kept and the life
  // context of the run before is dropped. Address and token stay.
  virtual void bind_run(std::string_view run_id) = 0;
  // Whether trusted edits of the bound run skip the owner's review.
  virtual void set_trusted_edits(bool trusted) = 0;
  // The selected records the life-context tool serves while `run_id` is bound.
  virtual void bind_life_context(std::string_view run_id, json::Json selected) = 0;
  // The receipts the bridge recorded for `run_id`, in order.
  virtual std::vector<json::Json> receipts(std::string_view run_id) const = 0;
  // The runtime's tool server entry for the bridge, or the text that ends the turn.
  virtual std::expected<json::Json, std::string> config(const app::AppHandle& app) const = 0;
};

// What the tool bridge area gives the turn.
struct DataTools {
  // Starts a data tool bridge for the owner's run at the account generation,
  // with the turn's scope byte (`tool_scope`).
  std::function<std::expected<std::unique_ptr<DataToolBridge>, std::string>(
      const app::AppHandle& app, const std::string& owner, const std::string& run_id, std::uint64_t generation,
      std::uint8_t scope)>
      start;
  // The owner's cloud tool catalogue, asked before a turn with data tools.
  std::function<boost::asio::awaitable<std::expected<json::Json, std::string>>(app::AppHandle app,
                                                                              std::string owner)>
      catalog;
};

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
  SessionBridges() = default;
  explicit SessionBridges(std::unique_ptr<DataToolBridge> data) : data_(std::move(data)) {}

  // Makes `run_id` the run every bridge serves, sets the data tools'
  // trusted-edits switch, and, when the turn's context was compacted, hands
  // the data tool bridge the full selected records for the life-context tool.
  void bind_run(std::string_view run_id, bool trusted_edits, const json::Json* life_context);

  // The calendar receipts the data tool bridge recorded for `run_id`.
  std::vector<json::Json> receipts(std::string_view run_id) const;

  const DataToolBridge* data() const { return data_.get(); }

 private:
  std::unique_ptr<DataToolBridge> data_;
};

// Starts the bridges the request asks for with the data tools given; a
// failure stops the ones already started and gives the failed bridge's text.
std::expected<SessionBridges, std::string> start_bridges(const BridgeRequest& request, const DataTools& tools);

// Whether a session's data tool bridge serves the life-context tool, so that
// a large life context may go into the prompt compacted and the runtime
// fetches the rest: only when the data tools are plugged in. Otherwise the
// context goes whole.
bool serves_life_context(const DataTools& tools);

// The tool server entries for the runtime's session, in the order browser,
// data tools, Linear.
std::expected<std::vector<json::Json>, std::string> tool_servers(const SessionBridges& bridges,
                                                                  const app::AppHandle& app);

}  // namespace ostrel::ostrel_agent
