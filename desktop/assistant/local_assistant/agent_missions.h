// Gives one stored agent profile a task: the agent is marked "running" with
// the task, the chat loop runs with the agent's model and base prompt in
// the chat session named by the agent's id, and the agent is marked "idle"
// again however the loop ended.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/command_table.h"
#include "desktop/assistant/local_assistant/chat_loop.h"

namespace ostrel::local_assistant {

inline constexpr char kAgentNotFoundText[] = "Agent not found";

boost::asio::awaitable<Result<std::string>> run_agent_mission(const ChatEnv& env, std::string agent_id,
                                                              std::string mission_prompt, std::string workspace_root);

void register_mission_commands(app::CommandTable& table);

}  // namespace ostrel::local_assistant
