// One short run of the Linear tool server as a worker: Node.js runs the
// shipped script with an operation ("discover" or "connect") and a source,
// and the script prints one JSON document and exits.
//
// The child gets an environment built from nothing (a few variables of the
// program's own, the Codex program when one is found, and for a connection
// the bridge's address and token), no input, and leads a process group of
// its own. The run ends when the child has ended and its output is read,
// when the time limit passes, or as soon as the account or the Linear
// generation moves (looked at every 0.1 second). Whatever ended it, the
// whole group gets SIGTERM, and SIGKILL if it has not gone 2 seconds later,
// so nothing the script started outlives the run. Output past 64,000 bytes
// is refused unread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/assistant/linear/linear_state.h"

namespace ostrel::linear {

inline constexpr char kNeedsNodeText[] =
    "Linear needs Node.js. Install Claude Code or Codex in Settings → Agent runtimes; Ostrel adds its own Node.js.";
inline constexpr char kToolsUnavailableText[] = "Linear tools unavailable";
inline constexpr char kInstallBuildText[] = "Install the Ostrel build with Linear tools";
inline constexpr char kStartFailedText[] = "Could not start Linear connection";
inline constexpr char kUnavailableText[] = "Linear connection unavailable";
inline constexpr char kCancelledText[] = "Linear connection cancelled";
inline constexpr char kTimedOutText[] = "Linear connection timed out. Try again.";
inline constexpr char kCouldNotConnectText[] = "Linear could not connect. Retry or connect directly.";
inline constexpr char kNotConfirmedText[] = "Linear did not confirm its connection";

inline constexpr std::size_t kMaxOutputBytes = 64'000;
inline constexpr char kScriptPath[] = "resources/browser-tools/linear-server.mjs";
inline constexpr char kConnectOperation[] = "connect";
inline constexpr char kDiscoverOperation[] = "discover";

// The Node.js program and the Linear tool server script.
struct Launcher {
  std::filesystem::path node;
  std::filesystem::path script;
};

std::expected<Launcher, std::string> worker(const app::AppHandle& app);

// The worker's "NAME=value" entries, in order: HOME, USER, LOGNAME,
// TMPDIR, LANG, PATH, CODEX_HOME (each when set here), OSTREL_CODEX_PATH
// (when Codex is found), then the bridge's OSTREL_LINEAR_URL and
// OSTREL_LINEAR_TOKEN.
std::vector<std::string> worker_environment(const ConnectionBridge* bridge);

// Runs the script once; the parsed output or the owner-facing failure. A
// configured Linear host reaches the script as OSTREL_LINEAR_MCP_URL. The
// run ends as cancelled once the Linear generation moves past `linear_at`
// (the generation when the call began, when not given) or the account
// changes.
boost::asio::awaitable<std::expected<json::Json, std::string>> run_worker(
    app::AppHandle app, std::string operation, std::string source, const ConnectionBridge* bridge,
    std::optional<std::uint64_t> linear_at = std::nullopt);

}  // namespace ostrel::linear
