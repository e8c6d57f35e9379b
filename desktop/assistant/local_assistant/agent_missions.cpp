#include "desktop/assistant/local_assistant/agent_missions.h"

#include "desktop/app/private_folders.h"
#include "desktop/assistant/local_db/agent_db.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace ostrel::local_assistant {

using boost::asio::awaitable;
using json::Json;
namespace fs = std::filesystem;

namespace {

// The owner's home folder, resolved; empty when unknown.
fs::path home_folder() {
  const char* home = std::getenv("HOME");
  std::string named = home != nullptr ? home : "";
  if (named.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) named = entry->pw_dir;
  }
  if (named.empty()) return {};
  std::error_code error;
  fs::path resolved = fs::canonical(named, error);
  return error ? fs::path(named).lexically_normal() : resolved;
}

// Whether `folder` is `inner` or holds it.
bool holds(const fs::path& folder, const fs::path& inner) {
  auto f = folder.begin();
  auto i = inner.begin();
  for (; f != folder.end(); ++f, ++i) {
    if (i == inner.end() || *f != *i) return false;
  }
  return true;
}

// A folder the owner chose, absolute and existing, narrower than the home
// folder; `choose` and `too_wide` are the refusals.
Result<fs::path> chosen_folder(const std::string& workspace_root, const char* choose, const char* too_wide) {
  fs::path named(workspace_root);
  if (workspace_root.empty() || !named.is_absolute()) return std::unexpected(std::string(choose));
  std::error_code error;
  fs::path folder = fs::canonical(named, error);
  if (error || !fs::is_directory(folder, error)) return std::unexpected(std::string(choose));
  const fs::path home = home_folder();
  if (folder == folder.root_path() || (!home.empty() && holds(folder, home))) {
    return std::unexpected(std::string(too_wide));
  }
  return folder;
}

}  // namespace

Result<fs::path> mission_folder(const std::string& workspace_root) {
  return chosen_folder(workspace_root, kChooseMissionFolderText, kMissionFolderTooWideText);
}

Result<fs::path> chat_folder(const std::string& workspace_root, const std::optional<fs::path>& data_dir) {
  if (!workspace_root.empty()) return chosen_folder(workspace_root, kChooseChatFolderText, kChatFolderTooWideText);
  if (!data_dir || !data_dir->is_absolute()) return std::unexpected(std::string(kChatFolderUnavailableText));
  const fs::path folder = *data_dir / kOwnWorkspaceFolder;
  if (!app::make_private_folders(folder)) return std::unexpected(std::string(kChatFolderUnavailableText));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)) {
    return std::unexpected(std::string(kChatFolderUnavailableText));
  }
  return folder;
}

awaitable<Result<std::string>> run_agent_mission(const ChatEnv& env, std::string agent_id, std::string mission_prompt,
                                                 std::string workspace_root) {
  if (!env.db) co_return std::unexpected(env.tools.db_error);
  const auto db = *env.db;
  // 1.-2. The agent.
  auto agents = local_db::list_agents(db);
  if (!agents) co_return std::unexpected(agents.error());
  const Json* agent = nullptr;
  for (const auto& a : *agents) {
    if (a["id"] == agent_id) agent = &a;
  }
  if (!agent) co_return std::unexpected(std::string(kAgentNotFoundText));
  auto folder = mission_folder(workspace_root);
  if (!folder) co_return std::unexpected(folder.error());
  // 3. Running, with its task.
  if (auto marked = local_db::update_agent_status(db, agent_id, local_db::kAgentRunning, mission_prompt); !marked) {
    co_return std::unexpected(marked.error());
  }
  // 4. The loop in the agent's own session, with its model and prompt.
  ChatQuestion question{std::move(mission_prompt), agent_id, *folder, agent_id,
                        (*agent)["model"].get<std::string>(), (*agent)["system_prompt"].get<std::string>()};
  auto answer = co_await query_ollama_agent(env, std::move(question));
  // 5. Idle again, whatever the loop did.
  (void)local_db::update_agent_status(db, agent_id, local_db::kAgentIdle, std::nullopt);
  co_return answer;
}

void register_mission_commands(app::CommandTable& table) {
  table.serve("run_agent_mission",
              app::AsyncBody([](const app::CommandCall& call, const app::Args& args) -> awaitable<app::CommandReply> {
                ChatEnv env = chat_env(call.app);
                auto answer = co_await run_agent_mission(env, args.text("agentId"), args.text("missionPrompt"),
                                                         args.text("workspaceRoot"));
                if (!answer) co_return std::unexpected(answer.error());
                co_return Json(*answer);
              }));
}

}  // namespace ostrel::local_assistant
