// The local assistant's agent profiles: a name, a role, the local model it
// runs on, its base prompt, a knowledge-base flag, a score, a status and its
// current task. An empty table is seeded with three default agents at start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "desktop/assistant/local_db/plain_db.h"

namespace ostrel::local_db {

inline constexpr char kAgentIdle[] = "idle";
inline constexpr char kAgentRunning[] = "running";

struct NewAgent {
  std::string name;
  std::string role;
  std::string model;
  std::string system_prompt;
  bool rag_enabled = true;
};

Status init_agent_db(const std::filesystem::path& db);
// `AgentProfile`s, the oldest first.
Result<json::Json> list_agents(const std::filesystem::path& db);
// The new agent's id: a random lower-case version-4 UUID.
Result<std::string> create_agent(const std::filesystem::path& db, const NewAgent& agent);
Status delete_agent(const std::filesystem::path& db, const std::string& id);
Status update_agent_status(const std::filesystem::path& db, const std::string& id, const std::string& status,
                           const std::optional<std::string>& last_task);

}  // namespace ostrel::local_db
