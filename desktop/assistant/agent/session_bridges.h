// The loopback tool bridges started with a live agent-runtime session: the
// browser review bridge, the data tool bridge and the Linear bridge. They
// live as long as the session, are bound to each run the session serves, and
// each gives the runtime one tool server entry.
//
// Each bridge belongs to its own area, which the program plugs in among the
// turn services: `DataTools`, `BrowserTools` and `LinearTools`. Without an
// area no bridge of its kind starts; a turn that asks for the data or
// Linear tools without theirs is refused before it gets here, and without
// the browser tools the browser is reported unavailable.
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

// The browser review bridge as a session holds it.
class BrowserToolBridge {
 public:
  virtual ~BrowserToolBridge() = default;
  // The runtime's tool server entry for the bridge, or the text that ends the turn.
  virtual std::expected<json::Json, std::string> config(const app::AppHandle& app) const = 0;
};

// What the browser tools area gives the turn.
struct BrowserTools {
  // Whether the browser tools can be offered now (Node.js, the browser and
  // the tool server files are all there).
  std::function<bool(const app::AppHandle& app)> ready;
  // Starts a browser review bridge for the owner at the account generation.
  std::function<std::expected<std::unique_ptr<BrowserToolBridge>, std::string>(
      const app::AppHandle& app, const std::string& owner, std::uint64_t generation)>
      start;
};

// The Linear bridge as a session holds it.
class LinearToolBridge {
 public:
  virtual ~LinearToolBridge() = default;
  // Serves `run_id` from now on. Address and token stay.
  virtual void bind_run(std::string_view run_id) = 0;
  // The runtime's tool server entry for the bridge, or the text that ends the turn.
  virtual std::expected<json::Json, std::string> config(const app::AppHandle& app) const = 0;
};

// What the Linear area gives the turn.
struct LinearTools {
  // The owner's Linear connection status: {connected, generation, ...}.
  std::function<boost::asio::awaitable<std::expected<json::Json, std::string>>(app::AppHandle app,
                                                                              std::string owner)>
      status;
  // Starts a Linear bridge for the owner's run at the account generation.
  std::function<std::expected<std::unique_ptr<LinearToolBridge>, std::string>(
      const app::AppHandle& app, const std::string& owner, std::uint64_t generation, const std::string& run_id)>
      start;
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
  SessionBridges(std::unique_ptr<BrowserToolBridge> browser, std::unique_ptr<DataToolBridge> data,
                 std::unique_ptr<LinearToolBridge> linear)
      : browser_(std::move(browser)), data_(std::move(data)), linear_(std::move(linear)) {}

  // Makes `run_id` the run every bridge serves, sets the data tools'
  // trusted-edits switch, and, when the turn's context was compacted, hands
  // the data tool bridge the full selected records for the life-context tool.
  void bind_run(std::string_view run_id, bool trusted_edits, const json::Json* life_context);

  // The calendar receipts the data tool bridge recorded for `run_id`.
  std::vector<json::Json> receipts(std::string_view run_id) const;

  const BrowserToolBridge* browser() const { return browser_.get(); }
  const DataToolBridge* data() const { return data_.get(); }
  const LinearToolBridge* linear() const { return linear_.get(); }

 private:
  std::unique_ptr<BrowserToolBridge> browser_;
  std::unique_ptr<DataToolBridge> data_;
  std::unique_ptr<LinearToolBridge> linear_;
};

// Starts the bridges the request asks for with the areas given, in the
// order browser, data tools, Linear; a failure stops the ones already
// started and gives the failed bridge's text.
std::expected<SessionBridges, std::string> start_bridges(const BridgeRequest& request, const DataTools& tools,
                                                         const BrowserTools& browser = {},
                                                         const LinearTools& linear = {});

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
