// `start_ostrel_turn`: the owner asks the agent one question. The request is
// checked in a fixed order before anything is recorded; then the single turn
// slot is taken, the turn is recorded as running in the local store, its
// task starts in the background and the run id is returned at once.
//
// Refusals that come from the request's own settings or a connection it
// needs begin with "PRE_TURN: ". Nothing is recorded and no slot is held
// until the store has the turn; a refusal before that leaves no trace.
//
// The checks of single fields and the prompt check, and the work of a
// started turn, are the `TurnServices` of the agent state.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/assistant/agent/turn_services.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/arguments.h"

namespace ostrel::ostrel_agent {

inline constexpr char kPreTurn[] = "PRE_TURN: ";
inline constexpr char kUnsupportedAssistantText[] = "Choose a supported assistant";
inline constexpr char kLocalImagesText[] =
    "PRE_TURN: Local models in Ostrel do not take images yet. Remove the images or choose a Codex or Claude model.";
inline constexpr char kImagesNeedConnectionText[] = "PRE_TURN: Images require a supported assistant connection";
inline constexpr char kToolsNeedConnectionText[] = "Choose a supported assistant connection to use computer tools";
inline constexpr char kSignInText[] = "Sign in to your Ostrel account first";
inline constexpr char kStartNewTurnText[] = "Ostrel account changed. Start a new turn.";
inline constexpr char kAccountChangedText[] = "Ostrel account changed";
inline constexpr char kAgentStoppedText[] = "Ostrel Agent is stopped. Start it before sending.";
inline constexpr char kTurnRunningText[] = "Wait for the current turn or cancel it first";
// The data and Linear tools reach the runtime through their areas' bridges
// when the program plugs them in; a turn that asks for them before is refused.
inline constexpr char kToolsUnavailableText[] = "PRE_TURN: Ostrel tools are not available in this build yet";
inline constexpr char kLinearUnavailableText[] = "PRE_TURN: Linear is unavailable. Reconnect before sending.";
inline constexpr char kConnectLinearText[] = "PRE_TURN: Connect Linear before sending.";
inline constexpr char kCatalogUnreachableText[] =
    "QA_PRE_TURN: Ostrel tools could not connect. Reconnect the personal Ostrel tool permission before sending.";
inline constexpr char kNoCatalogText[] = "QA_PRE_TURN: Ostrel did not return a tool catalog. No turn was started.";

// The request as the interface sends it; optional keys absent when not sent.
struct TurnRequest {
  std::string expected_owner;
  std::string runtime_id;
  std::string question;
  std::vector<json::Json> images;
  std::vector<std::string> sections;
  json::Json history = json::Json::array();
  std::optional<bool> acp;
  bool computer_access = false;
  std::optional<std::string> project_directory;
  bool web_access = false;
  bool data_tools = false;
  bool linear_tools = false;
  std::vector<std::string> hosted_connectors;
  std::optional<json::Json> page_context;
  std::optional<json::Json> local_app_access;
  std::optional<std::string> model;
  std::optional<std::string> approvals;
  std::optional<std::string> mode;
  std::optional<std::string> effort;
  std::optional<std::string> local_endpoint;
  bool auto_mode = false;
  std::optional<std::string> agent_name;
  bool trusted_edits = false;

  static TurnRequest from_args(const app::Args& args);
};

// Checks, records and starts the turn; gives its run id.
boost::asio::awaitable<std::expected<std::string, std::string>> start_ostrel_turn(app::AppHandle app,
                                                                                   TurnRequest request);

}  // namespace ostrel::ostrel_agent
