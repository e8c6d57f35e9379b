// Agent profiles (seeds, creation, status) and the governance records
// (ordering, the ledger's numbers, reading failures).
#include "desktop/assistant/local_db/agent_db.h"
#include "desktop/assistant/local_db/governance_db.h"

#include <gtest/gtest.h>

#include "core/uuid.h"
#include "desktop/assistant/local_db/tests/store_fixture.h"

namespace ostrel::local_db {
namespace {

using json::Json;
using testing::StoreFolder;

TEST(AgentProfiles, AnEmptyTableIsSeededWithTheThreeDefaultAgents) {
  StoreFolder s;
  s.start();
  auto agents = list_agents(s.db);
  ASSERT_TRUE(agents) << agents.error();
  std::map<std::string, Json> by_id;
  for (const auto& a : *agents) by_id[a["id"]] = a;
  ASSERT_EQ(by_id.size(), 3u);
  EXPECT_EQ(by_id["1"]["power"], 85);
  EXPECT_EQ(by_id["2"]["power"], 92);
  EXPECT_EQ(by_id["3"]["power"], 78);
  EXPECT_EQ(by_id["2"]["model"], "deepseek-coder:6.7b");
  EXPECT_EQ(by_id["3"]["rag_enabled"], false);
  for (const auto& [id, a] : by_id) {
    EXPECT_EQ(a["status"], "idle") << id;
    EXPECT_EQ(a["last_task"], nullptr) << id;
  }

  ASSERT_TRUE(delete_agent(s.db, "1"));
  ASSERT_TRUE(init_agent_db(s.db));
  EXPECT_EQ(list_agents(s.db)->size(), 2u) << "a table with agents is not seeded";
  ASSERT_TRUE(delete_agent(s.db, "2"));
  ASSERT_TRUE(delete_agent(s.db, "3"));
  ASSERT_TRUE(init_agent_db(s.db));
  EXPECT_EQ(list_agents(s.db)->size(), 3u) << "an emptied table is seeded again";
}

TEST(AgentProfiles, ACreatedAgentIsIdleWithAFreshUuidAfterTheOlderOnes) {
  StoreFolder s;
  s.start();
  s.sql("UPDATE agents SET created_at = '2020-01-01 00:00:00'");
  auto id = create_agent(s.db, NewAgent{"Scout", "", "llama3", "", false});
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(id->size(), 36u);
  auto parsed = uuid::parse(*id);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(uuid::hyphenated(*parsed), *id) << "lower case";
  auto agents = list_agents(s.db);
  const Json& made = agents->back();
  EXPECT_EQ(made["id"], *id);
  EXPECT_EQ(made["status"], "idle");
  EXPECT_EQ(made["power"], 80);
  EXPECT_EQ(made["rag_enabled"], false);
  EXPECT_EQ(made["last_task"], nullptr);
}

TEST(AgentProfiles, StatusAndTaskAreSetTogetherAndUnknownIdsChangeNothing) {
  StoreFolder s;
  s.start();
  ASSERT_TRUE(update_agent_status(s.db, "2", "running", "tidy up"));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM agents WHERE id = '2' AND status = 'running' AND last_task = 'tidy up'"), 1);
  ASSERT_TRUE(update_agent_status(s.db, "2", "idle", std::nullopt));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM agents WHERE id = '2' AND last_task IS NULL"), 1);
  EXPECT_TRUE(update_agent_status(s.db, "nobody", "running", "x"));
  EXPECT_TRUE(delete_agent(s.db, "nobody"));
  EXPECT_EQ(list_agents(s.db)->size(), 3u);
}

TEST(AgentProfiles, ANullPromptListsEmptyButANullNameFailsTheListing) {
  StoreFolder s;
  s.start();
  s.sql("UPDATE agents SET system_prompt = NULL WHERE id = '1'");
  auto agents = list_agents(s.db);
  ASSERT_TRUE(agents);
  for (const auto& a : *agents) {
    if (a["id"] == "1") {
      EXPECT_EQ(a["system_prompt"], "");
    }
  }
  s.sql("INSERT INTO agents (id, name, role, model, power) VALUES ('4', 'n', 'r', 'm', NULL)");
  EXPECT_EQ(list_agents(s.db).error(), "Invalid column type Null at index: 8, name: power");
}

TEST(Governance, ListsByTextOrderWithWholeAmountsAsFloats) {
  StoreFolder s;
  s.start();
  for (auto list : {list_ledger, list_compliance_items, list_legal_documents}) {
    auto rows = list(s.db);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
  }
  s.sql("INSERT INTO ledger VALUES ('a', '2024-04-30', 'v', 'c', 12, 'paid'), ('b', '2024-05-01', 'v', 'c', 2.5, 'due');"
        "INSERT INTO compliance_items (name, authority, deadline, status, priority, fee) VALUES "
        "('x', 'a', '9 May', 'open', 'high', '0'), ('y', 'a', '10 June', 'open', 'low', '0');"
        "INSERT INTO legal_documents VALUES ('d', 'NDA', 'contract', '2024-01-01', '1', '2 KB')");
  auto ledger = list_ledger(s.db);
  ASSERT_TRUE(ledger) << ledger.error();
  EXPECT_EQ((*ledger)[0]["id"], "b");
  EXPECT_EQ(json::dump((*ledger)[1]["amount"]), "12.0");
  auto items = list_compliance_items(s.db);
  EXPECT_EQ((*items)[0]["name"], "y") << "10 June sorts before 9 May as text";
  EXPECT_EQ((*list_legal_documents(s.db))[0]["doc_type"], "contract");

  ASSERT_TRUE(update_compliance_status(s.db, 1, "done"));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM compliance_items WHERE id = 1 AND status = 'done'"), 1);
  EXPECT_TRUE(update_compliance_status(s.db, 77, "done"));

  ASSERT_TRUE(init_governance_db(s.db));
  EXPECT_EQ(list_ledger(s.db)->size(), 2u) << "a second start keeps the rows";
  s.sql("INSERT INTO compliance_items (id, name, authority, deadline, status, priority, fee) "
        "VALUES (3000000000, 'z', 'a', '1', 's', 'p', 'f')");
  EXPECT_EQ(list_compliance_items(s.db).error(), "Integer 3000000000 out of range at index 0");
}

TEST(Governance, AMissingTableFailsWithTheEngineText) {
  StoreFolder s;
  s.start();
  s.sql("DROP TABLE ledger");
  EXPECT_EQ(list_ledger(s.db).error(), "no such table: ledger");
}

}  // namespace
}  // namespace ostrel::local_db
