// The dispatch of the data tool bridge: what one admitted request means.
// The bridge hands it the parsed body and the bridge's state; it recognises
// `tools/list` and `tools/call`, applies the bridge's scope and the per-call
// liveness checks, and routes each tool name, by name alone, to its family:
//
//   1 get_events, log_event, update_event   calendar (writes need Agent or AgentLocal)
//   2 the Gmail read tools                  Gmail (turn live first)
//   3 local_last_contact, local_search_messages   message lookups
//   4 local_list_artifacts, local_get_artifact    artifacts
//   5 get_selected_life_context             the turn's life context (turn live first)
//   6 get_ai_usage                          AI usage (not Inbox; turn live first)
//   7 anything else, Agent or Inbox+cloud   "local_" names: invitations (Agent
//                                           only); all others: the cloud path
//   8 anything else                         refused
//
// Every refusal is an error text, which the bridge hands the runtime as an
// error tool result; nothing here ends the bridge. The families are
// `ToolFamilies`, a table of functions the program fills: an area that is
// not there lists nothing and answers its calls "<area> is not available yet".
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/assistant/ostrel_tools/call_context.h"
#include "desktop/assistant/ostrel_tools/tool_scope.h"

namespace ostrel::ostrel_tools {

inline constexpr char kUnsupportedMethodText[] = "Unsupported Ostrel method";
inline constexpr char kChooseToolText[] = "Choose a Ostrel tool";
inline constexpr char kCalendarReadOnlyText[] =
    "This chat mode can read your calendar but not change it. Switch to Agent to save calendar changes.";
inline constexpr char kAiUsageInboxText[] = "AI usage is not available in this chat mode";
inline constexpr char kInvitationsAgentOnlyText[] = "Invitations are available only in Agent mode";
inline constexpr char kCalendarOnlyText[] = "Only calendar tools are enabled for this connection";
inline constexpr char kCatalogUnavailableText[] = "Ostrel catalog unavailable";
inline constexpr char kCloudMissingText[] = "The Ostrel cloud catalog is not available yet";

using JsonResult = std::expected<json::Json, std::string>;

// What one request hands its family: the bridge's captured values and
// references to its shared state.
struct DispatchContext {
  app::AppHandle app;
  std::string owner;
  ToolScope scope;
  std::string run;  // the bound run, as copied for this request
  std::shared_ptr<OperationCache> operations;
  std::shared_ptr<RunReceipts> receipts;
  std::uint64_t generation = 0;
  std::shared_ptr<const std::atomic<bool>> stop;  // the bound turn's stop flag
  std::string token;                              // the bridge's bearer token
  std::shared_ptr<LifeContextCell> life_context;
  std::shared_ptr<std::atomic<bool>> trusted_edits;
};

// The tool families behind the dispatch and the catalogue. A call gets the
// context, the tool name and the arguments (null when missing).
struct ToolFamilies {
  using Call = std::function<boost::asio::awaitable<JsonResult>(const DispatchContext& context, std::string name,
                                                                json::Json arguments)>;
  // A JSON array of tool definitions, asked afresh for every list.
  using Listing = std::function<json::Json(const DispatchContext& context)>;

  // The owner's cloud tool catalogue (the tools/list result of the account
  // service's tool endpoint); empty while the program cannot reach it.
  std::function<boost::asio::awaitable<JsonResult>(app::AppHandle app, std::string owner)> cloud_catalog;
  // The Gmail read tools the owner's mail grant offers now: a JSON array,
  // empty when the grant or the list fails.
  std::function<boost::asio::awaitable<json::Json>(const DispatchContext& context)> gmail_catalog;
  // Whether a name is one of the Gmail read tools.
  std::function<bool(std::string_view name)> is_gmail_read_tool;

  Listing calendar_catalog;    // get_events, log_event, update_event
  Listing invitation_catalog;  // the local invitation tools
  Listing message_catalog;     // local_last_contact, local_search_messages
  Listing artifact_catalog;    // local_list_artifacts, local_get_artifact
  Listing ai_usage_catalog;    // get_ai_usage

  Call calendar;
  Call gmail;
  Call messages;
  Call artifacts;
  Call ai_usage;
  Call invitations;
  Call cloud;
};

// A table whose every family is missing: nothing listed beyond the life
// context, every call "<area> is not available yet", no cloud catalogue (a
// scope with cloud tools fails its tools/list with kCloudMissingText).
ToolFamilies missing_families();

// One request: the tools/list answer, a tool's result, or an error text.
boost::asio::awaitable<JsonResult> handle(const json::Json& request, const DispatchContext& context,
                                          const ToolFamilies& families);

// True while the running turns hold `run` for `owner` at `generation` with
// its stop flag clear. Holds the running turns' lock only for the look-up.
boost::asio::awaitable<bool> active(const app::AppHandle& app, const std::string& owner, const std::string& run,
                                    std::uint64_t generation);

// The liveness pair the families check before and after long work: the
// stop flag clear, the account generation unchanged, and `active`.
boost::asio::awaitable<bool> turn_live(const DispatchContext& context);

// What the calendar and local tool calls need of the request: its values,
// the bridge's shared state, the grant purpose of its scope and `active`
// for its run.
LocalCallContext local_call(const DispatchContext& context);

}  // namespace ostrel::ostrel_tools
