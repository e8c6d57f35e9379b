// What a started turn receives from the turn command, what the turn task
// fills while it runs, and the shape of the turn task itself.
//
// The turn command checks the request and hands one `TurnSetup` to
// `turn_runner`, which lends it with a fresh `TurnSlots` to the turn task
// and completes the turn afterwards from the task's result and the slots.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/bounded_channel.h"
#include "core/json.h"
#include "desktop/assistant/agent/local_target.h"
#include "desktop/assistant/agent/open_permissions.h"
#include "desktop/app/app_handle.h"
#include "runtime-connections/acp/approvals.h"
#include "runtime-connections/acp/tool_calls.h"
#include "runtime-connections/acp/client.h"
#include "runtime-connections/modes.h"

namespace ostrel::ostrel_agent {

struct TurnSetup {
  app::AppHandle app;
  std::string run_id;
  std::string owner;             // the owner's `sub`
  std::uint64_t generation = 0;  // the account generation when the turn was accepted
  std::uint64_t turn_number = 0; // this turn's number in `AgentState::current_turn`

  // As sent.
  std::string question;
  json::Json history = json::Json::array();  // [[role, text], ...], role "user" or "assistant"
  json::Json images = json::Json::array();
  std::vector<std::string> sections;
  // The checked sections, sorted, without duplicates and without the ones
  // read separately (instagram, recent_interactions), joined with ",".
  std::string context_sections;
  std::optional<json::Json> page;              // the checked page context
  std::optional<json::Json> local_app_access;  // handed on unchanged

  std::string runtime;  // "claude", "codex", "cursor" or "local"
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<LocalTarget> local_target;  // only for a local turn

  runtimes::ChatMode requested_mode;
  runtimes::ChatMode mode;  // the effective mode
  runtimes::acp::Approvals approvals;

  bool use_acp = true;
  bool computer_access = false;
  bool web_access = false;
  bool data_tools = false;
  bool trusted_edits = false;
  bool linear_tools = false;

  std::optional<std::filesystem::path> project_directory;  // canonical, only with computer access
  std::vector<std::string> hosted_connectors;
  std::optional<std::string> agent_name;  // cleaned
  std::uint64_t linear_generation = 0;    // 0 without Linear tools

  // Shared with the turn's `AgentJob`.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> steering = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<OpenPermissions> permissions = std::make_shared<OpenPermissions>();
  std::optional<channel::Receiver<runtimes::acp::Decision>> decisions;
  std::optional<channel::Receiver<runtimes::acp::Steer>> steers;
};

// One steering message that reached the runtime, as stored with the turn.
struct TurnSteer {
  std::string id;
  std::string text;
  std::uint64_t offset = 0;  // the answer's length in UTF-16 code units when it was taken
  std::int64_t at = 0;       // milliseconds since the Unix epoch when it was recorded
};

json::Json to_json(const TurnSteer& steer);

// What the turn task fills while it runs and the completion reads after it.
struct TurnSlots {
  std::optional<json::Json> usage;  // the record of `usage_record`
  // "unavailable" when the runtime could not be found or started,
  // "usage_limit" when it failed on a usage limit.
  std::optional<std::string> retry;
  std::vector<TurnSteer> steers;  // appended only by the update relay
};

// The turn task: runs the turn to its end and gives the answer, or the
// error text the owner sees.
using TurnResult = std::expected<std::string, std::string>;
using TurnTask = std::function<boost::asio::awaitable<TurnResult>(TurnSetup& setup, TurnSlots& slots)>;

}  // namespace ostrel::ostrel_agent
