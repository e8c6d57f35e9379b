// Hosted connectors: the outside accounts (mail, calendar, files, team chat,
// notes) that Claude and ChatGPT connect on the provider's side, and that the
// owner may pick for one turn on the runtime "claude" or "codex".
//
// The module knows the six supported services under every name they show up
// with on either provider, checks the owner's choice, reads what a runtime
// reports about its connectors, intersects the two and turns the result into
// the provider's own settings. Connectors are used read only: only their read
// tools are ever enabled or allowed, and every connector the owner did not
// choose is switched off or denied. Nothing here does input or output or
// keeps state; every function may be called from any thread.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace ostrel::runtimes::hosted {

inline constexpr std::size_t kMaxChosen = 6;
inline constexpr std::size_t kMaxAppIdBytes = 80;
inline constexpr std::size_t kMaxListingLines = 400;
inline constexpr std::size_t kMaxConnectorNameBytes = 80;
// How the Claude runtime marks the connectors of the owner's Claude account
// in its listing.
inline constexpr std::string_view kClaudeAccountPrefix = "claude.ai ";

inline constexpr char kTooManyText[] = "Choose fewer connectors";
inline constexpr char kUnsupportedText[] = "Choose a supported connector";

// One supported service, a row of a fixed table; two services are the same
// when they are the same row.
struct Service {
  std::string_view id;
  std::string_view name;
  std::vector<std::string_view> codex_names;
  std::vector<std::string_view> codex_app_ids;
  std::vector<std::string_view> codex_prefixes;
  std::vector<std::string_view> codex_read_tools;
  std::string_view claude_name;
  std::vector<std::string_view> claude_read_tools;
  std::vector<std::string_view> claude_write_tools;
};

// The six services, in the order of every discovery and every search.
std::span<const Service> services();

// "Claude" for "claude", "ChatGPT" for "codex", nothing for every other id.
std::optional<std::string_view> provider(std::string_view runtime_id);

// The service with exactly this id.
const Service* service(std::string_view id);

// The owner's choice: at most six ids, each a service's id; repeats are
// taken once, in the owner's order.
std::expected<std::vector<const Service*>, std::string> parse(const std::vector<std::string>& ids);

// 1 to 80 bytes of ASCII letters, digits and "_", beginning with
// "connector_" or "asdk_app_".
bool valid_app_id(std::string_view id);

enum class Status { Connected, NeedsAuth, NotConnected };
std::string_view to_string(Status status);

// One service as a runtime reports it.
struct Detected {
  std::vector<std::string> apps;  // Codex app ids found for the service, in listing order
  const Service* service = nullptr;
  Status status = Status::NotConnected;
};

// What one runtime reports: one `Detected` per service, in table order.
struct Discovery {
  std::string_view provider;
  std::vector<Detected> connectors;
  std::vector<std::string> listed;  // Claude account connectors that carry a state, in listing order
};

// {"id", "name", "status"} and {"provider", "connectors"}; the app ids and
// the listed names stay inside.
json::Json to_json(const Detected& detected);
json::Json to_json(const Discovery& discovery);

// The Codex runtime's installed-app list (its result object).
Discovery codex_discovery(const json::Json& result);

struct ClaudeListing {
  Discovery discovery;
  bool pending = false;  // some connector is still connecting
};

// The Claude runtime's Markdown listing of its connectors.
ClaudeListing claude_discovery(std::string_view listing);

// The hosted connectors in force for one runtime session.
struct Selection {
  std::vector<const Service*> services;  // chosen and connected, in the owner's order
  std::vector<std::pair<std::string, std::vector<std::string>>> apps;  // service id, Codex app ids
  std::vector<std::string> blocked;  // listed Claude connectors not in force

  static Selection resolve(const std::vector<const Service*>& chosen, const Discovery& discovery);
  std::vector<std::string> ids() const;
  // The value of "apps" in the Codex configuration: everything off by
  // default, each app in force on with only its read tools.
  json::Json codex_apps() const;
  std::vector<std::string> claude_allowed() const;
  // The write tools of the services in force, then a pattern covering every
  // tool of each blocked connector.
  std::vector<std::string> claude_denied() const;
};

// "mcp__claude_ai_", the name with each character other than an ASCII
// letter or digit made "_", then "__".
std::string claude_prefix(std::string_view connector_name);

// One tool call read as a hosted connector call.
struct HostedCall {
  std::string tool;                // the tool's own name, the service's prefix taken off
  std::string_view provider;       // "Claude" or "ChatGPT", by the form of the call
  const Service* service = nullptr;  // none when the call names no known service
  bool read = false;               // one of the service's read tools on that provider
};

std::optional<HostedCall> classify(const json::Json& call);

// The progress line of a connector call, such as "Searching Gmail via Claude".
std::optional<std::string> status(const json::Json& call);

}  // namespace ostrel::runtimes::hosted
