// The Linear bridge: the loopback endpoint `/linear` through which the
// Linear tool server reaches the program, one POST of {method, params} per
// call, guarded by a fresh bearer token.
//
// A turn bridge serves the tool server that an agent runtime runs for a
// turn; it is bound to the turn's run and answers only while that run is
// going for the bridge's owner and account generation. A connection bridge
// serves one "connect" run of the tool server and keeps the credentials it
// hands over until the connection is saved.
//
// Methods: "authorize" (the saved connection's source and binding, and the
// bound run), "credentials", "save_credentials", "open_authorization"
// (connection bridge only: Linear's sign-in page in the owner's browser)
// and "review_write" (turn bridge only: the owner's review of a Linear
// change). Every refusal, whatever its cause, is the same 403
// {"error": "Linear connection expired. Reconnect in Ostrel."}, so the tool
// server learns nothing more; a bridge answers only that once the account or
// the Linear generation has moved since it started.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/assistant/agent/session_bridges.h"
#include "desktop/app/app_handle.h"
#include "desktop/assistant/linear/bridge_call.h"
#include "desktop/assistant/linear/linear_state.h"
#include "desktop/assistant/loopback/loopback_server.h"

namespace ostrel::linear {

inline constexpr char kBridgePath[] = "/linear";
inline constexpr char kExpiredText[] = "Linear connection expired. Reconnect in Ostrel.";
inline constexpr std::size_t kMaxRequestBytes = 64'000;
inline constexpr std::chrono::seconds kRequestDeadline{5};
inline constexpr char kLinearServerName[] = "linear";
// What the owner reads above a Linear change under review, and the prefix of
// the tool name the review shows.
inline constexpr char kReviewNotice[] = "Review this exact Linear change before allowing.";
inline constexpr char kReviewToolPrefix[] = "ostrel_linear_";
// The bound run and the credentials a connection handed over, shared by the
// bridge and every request it serves; each behind its own lock.
struct BridgeCells {
  mutable std::mutex run_lock;
  std::optional<std::string> run_id;  // under `run_lock`
  mutable std::mutex pending_lock;
  json::Json pending_credentials = json::Json::object();  // under `pending_lock`
};

// What every request of one bridge is handled with, captured at start.
struct BridgeContext {
  app::AppHandle app;
  std::string owner;
  std::string token;
  std::shared_ptr<BridgeCells> cells;
  std::uint64_t account_generation = 0;
  std::uint64_t linear_generation = 0;
  bool connect_mode = false;
};

// An answer of the endpoint: `value` as compact JSON with
// `Content-Type: application/json` and `Cache-Control: no-store`.
loopback::Response response(unsigned status, json::Json value);

// Handles one request: 200 with the method's result, else the 403 refusal.
boost::asio::awaitable<loopback::Response> handle(const loopback::Request& request, loopback::Body& body,
                                                  std::shared_ptr<const BridgeContext> context);

class LinearBridge final : public ConnectionBridge, public ostrel_agent::LinearToolBridge {
 public:
  // Opens the endpoint for the owner at the account generation, bound to
  // `run_id` (a turn bridge) or to none with `connect` (a connection
  // bridge); fails with "Linear bridge unavailable".
  static std::expected<std::unique_ptr<LinearBridge>, std::string> start(const app::AppHandle& app,
                                                                         std::string owner,
                                                                         std::uint64_t account_generation,
                                                                         std::optional<std::string> run_id,
                                                                         bool connect);
  ~LinearBridge() override;

  // "http://127.0.0.1:<port>/linear"
  std::string url() const override { return url_; }
  // A random version-4 UUID, lower-case and hyphenated.
  std::string token() const override { return context_->token; }
  json::Json pending_credentials() const override;

  // Serves `run_id` from now on.
  void bind_run(std::string_view run_id) override;

  // The runtime's tool server entry: {"name": "linear", "command": node,
  // "args": [the script], "env": [OSTREL_LINEAR_URL, OSTREL_LINEAR_TOKEN,
  // and OSTREL_CODEX_PATH when Codex is found]}, or the launcher's text.
  std::expected<json::Json, std::string> config(const app::AppHandle& app) const override;

 private:
  LinearBridge() = default;

  std::string url_;
  std::shared_ptr<BridgeContext> context_;
  std::unique_ptr<loopback::Server> server_;
};

// The program's Linear bridges: connection attempts open theirs through
// `LinearState::bridges`, and the agent's turns get their Linear tools.
void attach(const app::AppHandle& app);

}  // namespace ostrel::linear
