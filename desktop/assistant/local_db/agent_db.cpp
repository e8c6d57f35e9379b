#include "desktop/assistant/local_db/agent_db.h"

#include <array>

#include "core/uuid.h"

namespace ostrel::local_db {

namespace fs = std::filesystem;
using json::Json;

namespace {

struct Seed {
  const char* id;
  const char* name;
  const char* role;
  const char* model;
  const char* system_prompt;
  bool rag_enabled;
  std::int64_t power;
};

constexpr Seed kSeeds[] = {
    {"1", "Ostrel-Researcher", "RAG Specialist", "mistral:latest",
     "You are a research specialist focused on deep semantic retrieval.", true, 85},
    {"2", "Ostrel-Architect", "Code Structuring", "deepseek-coder:6.7b",
     "You are a software architect focused on clean code and layout patterns.", true, 92},
    {"3", "Ostrel-Sentinel", "Security & Verification", "mistral:latest",
     "You are a security auditor focused on finding vulnerabilities.", false, 78},
};

}  // namespace

Status init_agent_db(const fs::path& db) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  if (auto made = exec(*connection,
                       "CREATE TABLE IF NOT EXISTS agents ("
                       "id TEXT PRIMARY KEY, "
                       "name TEXT NOT NULL, "
                       "role TEXT NOT NULL, "
                       "model TEXT NOT NULL, "
                       "system_prompt TEXT, "
                       "rag_enabled BOOLEAN DEFAULT 1, "
                       "status TEXT DEFAULT 'idle', "
                       "last_task TEXT, "
                       "power INTEGER DEFAULT 80, "
                       "created_at DATETIME DEFAULT CURRENT_TIMESTAMP)");
      !made) {
    return made;
  }
  auto count = sqlite::query_int64(*connection, "SELECT COUNT(*) FROM agents");
  if (count && count->value_or(0) != 0) return {};
  for (const auto& seed : kSeeds) {
    (void)run(*connection,
              "INSERT INTO agents (id, name, role, model, system_prompt, rag_enabled, status, power) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              {std::string(seed.id), std::string(seed.name), std::string(seed.role), std::string(seed.model),
               std::string(seed.system_prompt), std::int64_t{seed.rag_enabled ? 1 : 0}, std::string(kAgentIdle),
               seed.power});
  }
  return {};
}

Result<Json> list_agents(const fs::path& db) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  auto statement = prepare(*connection,
                           "SELECT id, name, role, model, system_prompt, rag_enabled, status, last_task, power, "
                           "created_at FROM agents ORDER BY created_at ASC",
                           {});
  if (!statement) return std::unexpected(statement.error());
  static constexpr std::array<std::string_view, 10> kNames{"id",     "name",      "role",  "model",     "system_prompt",
                                                           "rag_enabled", "status", "last_task", "power", "created_at"};
  return list_rows(*statement, kNames, [](Columns& c) {
    Json agent = {{"id", c.text(0)}, {"name", c.text(1)}, {"role", c.text(2)}, {"model", c.text(3)}};
    agent["system_prompt"] = c.optional_text(4).value_or("");
    agent["rag_enabled"] = c.int64(5) != 0;
    agent["status"] = c.text(6);
    auto task = c.nullable_text(7);
    agent["last_task"] = task ? Json(*task) : Json(nullptr);
    agent["power"] = c.int32(8);
    agent["created_at"] = c.text(9);
    return agent;
  });
}

Result<std::string> create_agent(const fs::path& db, const NewAgent& a) {
  auto id = uuid::random();
  if (!id) return std::unexpected(id.error());
  std::string text = uuid::hyphenated(*id);
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  if (auto made = run(*connection,
                      "INSERT INTO agents (id, name, role, model, system_prompt, rag_enabled) VALUES (?, ?, ?, ?, ?, ?)",
                      {text, a.name, a.role, a.model, a.system_prompt, std::int64_t{a.rag_enabled ? 1 : 0}});
      !made) {
    return std::unexpected(made.error());
  }
  return text;
}

Status delete_agent(const fs::path& db, const std::string& id) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  return run(*connection, "DELETE FROM agents WHERE id = ?", {id});
}

Status update_agent_status(const fs::path& db, const std::string& id, const std::string& status,
                           const std::optional<std::string>& last_task) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  return run(*connection, "UPDATE agents SET status = ?, last_task = ? WHERE id = ?", {status, value_of(last_task), id});
}

}  // namespace ostrel::local_db
