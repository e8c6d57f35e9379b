// What a turn request calls out to besides the account and the store: the
// checks of its single fields (model, effort, project folder, sections, page
// context, local model target), the prompt check, and the turn task that a
// started turn runs. The program wires them at start; tests wire fakes.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/assistant/agent/local_target.h"
#include "desktop/assistant/agent/session_bridges.h"
#include "desktop/assistant/agent/turn_setup.h"

namespace ostrel::ostrel_agent {

// The answer of a check or task that the program has not wired.
inline constexpr char kTurnsUnavailableText[] = "Agent turns are not available in this build yet";

// The field checks a turn request goes through; each gives the value the
// turn uses or the owner's text.
struct RequestChecks {
  std::function<std::expected<std::optional<std::string>, std::string>(std::optional<std::string_view> model)> model;
  std::function<std::expected<std::optional<std::string>, std::string>(std::optional<std::string_view> effort,
                                                                       bool model_chosen)>
      effort;
  std::function<std::expected<std::optional<std::filesystem::path>, std::string>(
      std::optional<std::string_view> folder)>
      project_directory;
  // The context sections text.
  std::function<std::expected<std::string, std::string>(std::span<const std::string> sections)> sections;
  std::function<std::expected<std::optional<json::Json>, std::string>(const json::Json& page,
                                                                     std::span<const std::string> sections)>
      page;
  std::function<boost::asio::awaitable<std::expected<LocalTarget, std::string>>(std::optional<std::string> endpoint,
                                                                               std::optional<std::string> model)>
      local_target;
  // Builds the prompt once without context and discards it: its refusal, or nothing.
  std::function<std::optional<std::string>(std::string_view question, const json::Json& history)> prompt;
};

// What the turn command calls out to. A check or task left empty answers
// kTurnsUnavailableText; without data or Linear tools a turn that asks for
// them is refused and no bridge of theirs starts; without browser tools the
// browser is reported unavailable.
struct TurnServices {
  RequestChecks checks;
  TurnTask task;
  DataTools data_tools;
  BrowserTools browser_tools;
  LinearTools linear_tools;
};

}  // namespace ostrel::ostrel_agent
