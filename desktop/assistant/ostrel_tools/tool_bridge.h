// The data tool bridge of one agent-runtime session: the loopback endpoint
// `/ostrel` through which the data tool server (`ostrel-server.mjs`) hands
// the runtime's tools/list and tools/call requests to the program, one POST
// each, guarded by a fresh bearer token.
//
// Each request passes, in order: the loopback gate (POST, the path, the
// exact bearer; else 403 "Ostrel connection expired"), the account
// generation captured at start (else the same 403), the bound run still
// running for the bridge's owner and generation with its stop flag clear
// (else 403 "No active Ostrel turn"), and a JSON body of at most 2,000,000
// bytes read and parsed within 5 seconds (else 400 "Invalid Ostrel
// request"). The dispatch's value is answered 200; its error text is
// answered 200 as an error tool result, so the model sees a failed tool
// call, never a transport failure. A refused request changes nothing.
//
// The bridge is kept with the session across turns; `bind_run` moves it to
// the next run. Dropping it closes its port and every open connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "desktop/assistant/agent/session_bridges.h"
#include "desktop/app/app_handle.h"
#include "desktop/assistant/loopback/loopback_server.h"
#include "desktop/assistant/ostrel_tools/dispatch.h"
#include "desktop/assistant/ostrel_tools/tool_results.h"

namespace ostrel::ostrel_tools {

inline constexpr char kBridgePath[] = "/ostrel";
inline constexpr std::size_t kMaxRequestBytes = 2'000'000;
inline constexpr std::chrono::seconds kRequestDeadline{5};

inline constexpr char kOpenFailedText[] = "Could not open Ostrel tools";
inline constexpr char kExpiredText[] = "Ostrel connection expired";
inline constexpr char kNoActiveTurnText[] = "No active Ostrel turn";
inline constexpr char kInvalidRequestText[] = "Invalid Ostrel request";

inline constexpr char kServerName[] = "ostrel_data";
inline constexpr char kServerScript[] = "resources/browser-tools/ostrel-server.mjs";
inline constexpr char kNeedsNodeText[] =
    "Ostrel tools need Node.js. Install your assistant in Settings → Agent runtimes; Ostrel adds its own Node.js.";
inline constexpr char kToolsUnavailableText[] = "Ostrel tools unavailable";
inline constexpr char kScriptMissingText[] = "Install the build with Ostrel data tools";

// An HTTP answer of the endpoint: the status and the value, sent as compact
// JSON with `Content-Type: application/json` and `Cache-Control: no-store`.
loopback::Response response(unsigned status, json::Json value);

class ToolBridge final : public ostrel_agent::DataToolBridge {
 public:
  // Opens the listener on 127.0.0.1 and starts serving; fails with
  // kOpenFailedText. The families serve the dispatch.
  static std::expected<std::unique_ptr<ToolBridge>, std::string> start(const app::AppHandle& app, std::string owner,
                                                                       std::string run, std::uint64_t generation,
                                                                       ToolScope scope,
                                                                       std::shared_ptr<const ToolFamilies> families);
  ~ToolBridge() override;

  // "http://127.0.0.1:<port>/ostrel"
  const std::string& url() const { return url_; }
  // A random version-4 UUID, lower-case and hyphenated.
  const std::string& token() const { return token_; }

  void bind_run(std::string_view run) override;
  void set_trusted_edits(bool trusted) override;
  void bind_life_context(std::string_view run, json::Json selected) override;
  std::vector<json::Json> receipts(std::string_view run) const override;

  // The runtime's tool server entry: {"name": "ostrel_data", "command":
  // node, "args": [the script], "env": [OSTREL_DATA_URL, OSTREL_DATA_TOKEN]},
  // with Node.js found on the runtime search path and the script among the
  // program's resources.
  std::expected<json::Json, std::string> config(const app::AppHandle& app) const override;

  struct Service;

 private:
  ToolBridge() = default;

  std::string url_;
  std::string token_;
  std::shared_ptr<Service> service_;
  std::unique_ptr<loopback::Server> server_;
};

// The tool server entry for a bridge at `url` with `token`.
std::expected<json::Json, std::string> server_entry(const app::AppHandle& app, std::string_view url,
                                                    std::string_view token);

}  // namespace ostrel::ostrel_tools
