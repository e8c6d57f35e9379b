// Gives one stored agent profile a task: the agent is marked "running" with
// the task, the chat loop runs with the agent's model and base prompt in
// the chat session named by the agent's id, and the agent is marked "idle"
// again however the loop ended.
#pragma once

#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/command_table.h"
#include "desktop/assistant/local_assistant/chat_loop.h"

namespace ostrel::local_assistant {

inline constexpr char kAgentNotFoundText[] = "Agent not found";
// A mission may write any file under its folder: it runs only in a folder
// the owner chose, never in a relative one (the folder the program happened
// to start in), the home folder, a folder that holds it, or the disk's root.
inline constexpr char kChooseMissionFolderText[] =
    "Choose a project folder for the mission first: a mission works only inside a folder you chose.";
inline constexpr char kMissionFolderTooWideText[] =
    "Choose a project folder, not your home folder or the whole disk: a mission may change any file in its folder.";

// The chat's own words for the same refusals: a chat may write any file in
// its folder as a mission may.
inline constexpr char kChooseChatFolderText[] =
    "Choose a project folder that exists on this computer: the assistant works only inside a folder you chose.";
inline constexpr char kChatFolderTooWideText[] =
    "Choose a project folder, not your home folder or the whole disk: the assistant may change any file in its folder.";
inline constexpr char kChatFolderUnavailableText[] = "The assistant's own folder could not be made";
// Where a chat without a project works, in the program's data folder.
inline constexpr char kOwnWorkspaceFolder[] = "workspace";

// The folder a mission may work in, or the text that refuses it.
Result<std::filesystem::path> mission_folder(const std::string& workspace_root);

// The folder a local chat works in: with no project chosen (an empty root)
// a folder of its own under `data_dir`, made 0700 (never a link, and made
// private again when it is not); a chosen project under the missions' rule.
Result<std::filesystem::path> chat_folder(const std::string& workspace_root,
                                          const std::optional<std::filesystem::path>& data_dir);

boost::asio::awaitable<Result<std::string>> run_agent_mission(const ChatEnv& env, std::string agent_id,
                                                              std::string mission_prompt, std::string workspace_root);

void register_mission_commands(app::CommandTable& table);

}  // namespace ostrel::local_assistant
