// The browser tools of an agent turn: a separate browser driven through
// Playwright MCP by the tool server script `server.mjs`, which the agent
// runtime starts as the turn's first tool server, and the per-turn loopback
// endpoint `/review` through which that script asks the owner before every
// navigation or interaction.
//
// `browser_files` looks for Node.js on the runtime search path, the browser
// at its path, and the script with Playwright MCP among the program's
// resources, every time it is asked, so an install takes effect at the next
// turn or status request. The bridge hands every request it receives to the
// review handler with the bridge's owner, account generation and token; once
// the account changes it grants nothing more. Dropping the bridge closes
// its port.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "core/json.h"
#include "desktop/assistant/agent/session_bridges.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/assistant/loopback/loopback_server.h"

namespace ostrel::browser_tools {

inline constexpr char kBrowserServerName[] = "ostrel_browser";
inline constexpr char kBrowserScript[] = "resources/browser-tools/server.mjs";
inline constexpr char kPlaywrightCli[] = "node_modules/@playwright/mcp/cli.js";
inline constexpr char kDefaultBrowserPath[] = "/usr/bin/chromium";

inline constexpr char kNeedsNodeText[] =
    "Web tools need Node.js. Install your assistant in Settings → Agent runtimes; Ostrel adds its own Node.js.";
inline constexpr char kNeedsChromeText[] =
    "Web tools need Chromium at /usr/bin/chromium on this computer. On Debian, install the chromium package.";
inline constexpr char kResourcesUnavailableText[] = "Browser resources unavailable";
inline constexpr char kNoBrowserToolsText[] =
    "This build does not include browser tools. Install the updated Ostrel app";
inline constexpr char kOpenFailedText[] = "Could not open browser review";

inline constexpr char kReadyMessage[] =
    "Web research is available. A separate Chromium browser asks for review before navigation and interactions.";
inline constexpr char kUnavailablePrefix[] = "Web research is available through your assistant. Browser unavailable: ";

// What the browser tool server is run with.
struct BrowserFiles {
  std::filesystem::path node;
  std::filesystem::path script;  // server.mjs
};

// The browser the tool server drives: the configured path, else Debian's
// Chromium.
std::filesystem::path browser_path(const app::AppHandle& app);

// Node.js, the browser, the script and Playwright MCP, checked in that
// order; the first missing one's text.
std::expected<BrowserFiles, std::string> browser_files(const app::AppHandle& app);
bool browser_ready(const app::AppHandle& app);

// {"ready": true, "browserReady", "message"}; never fails.
json::Json ostrel_web_tools_status(const app::AppHandle& app);

class BrowserBridge final : public ostrel_agent::BrowserToolBridge {
 public:
  // Opens the endpoint for the owner at the account generation the turn
  // captured; fails with "Could not open browser review".
  static std::expected<std::unique_ptr<BrowserBridge>, std::string> start(const app::AppHandle& app,
                                                                          std::string owner,
                                                                          std::uint64_t generation);
  ~BrowserBridge() override;

  // "http://127.0.0.1:<port>/review"
  const std::string& url() const { return url_; }
  // A random version-4 UUID, lower-case and hyphenated.
  const std::string& token() const { return token_; }

  std::expected<json::Json, std::string> config(const app::AppHandle& app) const override;

 private:
  BrowserBridge() = default;

  std::string url_;
  std::string token_;
  std::unique_ptr<loopback::Server> server_;
};

// The runtime's tool server entry: {"name": "ostrel_browser", "command":
// node, "args": [server.mjs], "env": [OSTREL_BROWSER_REVIEW_URL,
// OSTREL_BROWSER_REVIEW_TOKEN]}, and OSTREL_BROWSER_PATH after them when
// the browser's path is configured; or the text of `browser_files`.
std::expected<json::Json, std::string> mcp_server(const app::AppHandle& app, const BrowserBridge& bridge);

// ostrel_web_tools_status.
void register_commands(app::CommandTable& table);

// Gives the agent's turns the browser tools.
void attach(const app::AppHandle& app);

}  // namespace ostrel::browser_tools
