// Which hosted connectors a runtime has, asked of the runtime itself.
//
// Codex is asked through its app server: the adapter program started as
// "cli app-server", three JSON lines written to it ("initialize",
// "initialized", "app/installed") and the installed-app list taken from the
// last reply. Claude is asked through a protocol session in discovery mode,
// whose turn with the runtime's own "/mcp" command answers with a listing of
// its connectors; a listing with a cloud connector still connecting is asked
// again, a few times, on the same session.
//
// Every discovery starts its own runtime and ends it, with everything the
// runtime started, before it returns, on every path: an answer, a failure,
// the cancel flag, an exception. A caller that gives up on a discovery sets
// its cancel flag; the discovery then ends within one tick.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/process.h"
#include "runtime-connections/acp/client.h"
#include "runtime-connections/hosted.h"

namespace ostrel::runtimes::acp {

inline constexpr std::string_view kChooseConnectorRuntimeText = "Choose Codex or Claude to use your connectors";
inline constexpr std::string_view kCouldNotCheckText = "Could not check your connectors";
inline constexpr std::string_view kDiscoveryCancelledText = "Cancelled";
inline constexpr std::string_view kSlowListingText = "Your assistant took too long to list connectors";
inline constexpr std::string_view kListingRefusedText = "Your assistant could not list connectors. Check its sign-in.";

// Every fixed wait and bound of a discovery; tests shorten them.
struct DiscoveryLimits {
  // From the start of the Codex exchange to its last reply.
  std::chrono::milliseconds codex_replies{25'000};
  // The longest line read from the Codex app server, its line feed included.
  std::size_t codex_line_bytes = 4'000'000;
  // Claude turns of one discovery, and the pause before each turn but the first.
  int claude_turns = 4;
  std::chrono::milliseconds claude_pause{2'000};
  // How often a wait looks at the cancel flag.
  std::chrono::milliseconds tick{50};
  // The Claude runtime's launch and turns.
  ClientLimits client;
};

// The arguments that make the Codex adapter its app server.
inline constexpr std::string_view kAppServerArgs[] = {"cli", "app-server", "-c", "features.apps=true",
                                                      "-c", "mcp_servers={}"};

// One line from the Codex app server, read while the answer to request `id`
// is awaited.
struct CodexLine {
  enum class Kind {
    Other,    // not JSON, or not the answer: a notification, a request, another id
    Result,   // the answer; `result` holds its "result" (null when missing)
    Refused,  // the answer carries an "error"
  };
  Kind kind = Kind::Other;
  json::Json result;
};

// The answer is the JSON object whose "id" is the integer `id` and that has
// no "method"; an id written as text or with a fraction is another id.
CodexLine read_codex_line(std::string_view line, std::uint64_t id);

// The three lines written to the app server, in order; each is compact JSON
// with its members in name order and one line feed.
std::array<std::string, 3> codex_request_lines();

// The exchange with a started app server: writes the three lines and gives
// the "result" of the answer to "app/installed".
std::expected<json::Json, std::string> installed_exchange(process::Child& server, const std::atomic<bool>& cancel,
                                                          const DiscoveryLimits& limits = {});

// Starts `program` as the Codex app server in `cwd`, runs the exchange and
// ends the server's whole process group, whatever the exchange gave.
std::expected<json::Json, std::string> codex_installed_apps(const std::filesystem::path& program,
                                                            const std::filesystem::path& cwd,
                                                            const std::atomic<bool>& cancel,
                                                            const DiscoveryLimits& limits = {});

// Asks the Claude runtime at `program` for its listing, turn by turn, while
// a cloud connector is still connecting; the last listing read stands.
std::expected<hosted::Discovery, std::string> claude_connectors(const std::filesystem::path& program,
                                                                const std::filesystem::path& cwd,
                                                                const std::atomic<bool>& cancel,
                                                                const DiscoveryLimits& limits = {});

// The hosted connectors of `runtime` ("codex" or "claude", exactly) as its
// program reports them. Any other runtime starts nothing.
std::expected<hosted::Discovery, std::string> discover_connectors(const std::filesystem::path& program,
                                                                  std::string_view runtime,
                                                                  const std::filesystem::path& cwd,
                                                                  const std::atomic<bool>& cancel,
                                                                  const DiscoveryLimits& limits = {});

}  // namespace ostrel::runtimes::acp
