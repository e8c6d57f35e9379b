// The local assistant's conversation engine: answers one question with a
// model of the local Ollama server, streaming its text to the interface
// ("ai-stream-chunk"), running the tool calls of each answer one after
// another ("agent-tool-call", "agent-tool-result", logged as analytics
// events) and asking again with their outcomes, at most five requests in
// one call. The answer that ends the call is saved to the session's chat
// history and announced with "ai-stream-done".
//
// The system prompt tells the model today's date, weekday and time in this
// computer's own time zone, the zone in which the calendar store reads
// times without a zone.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/assistant/local_assistant/ollama_chat.h"
#include "desktop/assistant/local_assistant/tool_executor.h"

namespace ostrel::local_assistant {

inline constexpr char kDefaultModel[] = "mistral:latest";
inline constexpr char kDefaultBasePrompt[] = "You are Ostrel, an AUTONOMOUS CODING AND SCHEDULING AGENT.";
inline constexpr int kIterationLimit = 5;
inline constexpr char kDoneMarker[] = "<done/>";
inline constexpr char kTooManyIterationsText[] = "Agent exceeded maximum iterations";
inline constexpr char kToolCallEvent[] = "AGENT_TOOL_CALL";
inline constexpr char kToolResultEvent[] = "AGENT_TOOL_RESULT";

// What one call reaches of the program.
struct ChatEnv {
  std::function<void(std::string_view event, const json::Json& payload)> emit;
  std::optional<std::filesystem::path> db;  // ostrel.db; none: no history is read or saved
  Result<runtimes::local::Endpoint> endpoint = std::unexpected(std::string());
  runtimes::local::LocalWaits waits;
  ToolEnv tools;
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

// The program's own environment: its events, files, server and index.
ChatEnv chat_env(const app::AppHandle& app);

struct ChatQuestion {
  std::string prompt;
  std::string session_id;
  std::filesystem::path workspace_root;
  std::optional<std::string> agent_id;
  std::optional<std::string> model;        // none: "mistral:latest"
  std::optional<std::string> base_prompt;  // none: the default base prompt
};

boost::asio::awaitable<Result<std::string>> query_ollama_agent(const ChatEnv& env, ChatQuestion question);

// The full system prompt for `base_prompt` at `now`, in this computer's zone.
std::string system_prompt(std::string_view base_prompt, std::time_t now);

}  // namespace ostrel::local_assistant
