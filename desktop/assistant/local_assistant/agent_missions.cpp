#include "desktop/assistant/local_assistant/agent_missions.h"

#include "desktop/assistant/local_db/agent_db.h"

namespace ostrel::local_assistant {

using boost::asio::awaitable;
using json::Json;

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
  // 3. Running, with its task.
  if (auto marked = local_db::update_agent_status(db, agent_id, local_db::kAgentRunning, mission_prompt); !marked) {
    co_return std::unexpected(marked.error());
  }
  // 4. The loop in the agent's own session, with its model and prompt.
  ChatQuestion question{std::move(mission_prompt), agent_id, std::move(workspace_root), agent_id,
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
