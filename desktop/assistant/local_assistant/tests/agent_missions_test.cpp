// Missions of the stored agents: the agent's model and prompt reach the
// model, its status while and after the mission, and an unknown agent.
#include "desktop/assistant/local_assistant/agent_missions.h"

#include <gtest/gtest.h>

#include "desktop/assistant/local_assistant/tests/chat_fixture.h"

namespace ostrel::local_assistant {
namespace {

using json::Json;
using testing::Chat;
using testing::Framing;
using testing::line;
using testing::run_task;

Json agent(const Chat& c, const std::string& id) {
  auto agents = local_db::list_agents(c.db);
  for (const auto& a : agents.value_or(Json::array())) {
    if (a["id"] == id) return a;
  }
  return nullptr;
}

TEST(AgentMission, RunsWithTheAgentsModelAndPromptAndLeavesItIdle) {
  Chat c;
  ASSERT_TRUE(local_db::create_chat_session(c.db, "2", "Architect"));
  c.server.stream("/api/chat", {line("Planned."), line("", true)}, Framing::UntilClose);
  // The agent is running while the model answers.
  Json during;
  auto record = c.env.emit;
  c.env.emit = [&](std::string_view event, const Json& payload) {
    if (during.is_null()) during = agent(c, "2");
    record(event, payload);
  };
  auto answer = run_task(run_agent_mission(c.env, "2", "tidy up", c.workspace.string()));
  EXPECT_EQ(during["status"], "running");
  EXPECT_EQ(during["last_task"], "tidy up");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Planned.");
  auto bodies = c.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["model"], "deepseek-coder:6.7b");
  EXPECT_EQ(bodies[0]["messages"][0]["content"].get<std::string>().rfind(
                "You are a software architect focused on clean code and layout patterns.\n\n### ABSOLUTE TEMPORAL TRUTH:", 0),
            0u);
  EXPECT_EQ(c.events.front().second["session_id"], "2");
  Json after = agent(c, "2");
  EXPECT_EQ(after["status"], "idle");
  EXPECT_EQ(after["last_task"], nullptr);
  auto saved = local_db::get_chat_messages(c.db, "2");
  ASSERT_EQ(saved->size(), 1u);
}

TEST(AgentMission, AFailedLoopStillLeavesTheAgentIdle) {
  Chat c;
  c.server.answer_json("/api/chat", R"({"error":"no"})", 500);
  auto answer = run_task(run_agent_mission(c.env, "1", "look", c.workspace.string()));
  EXPECT_EQ(answer.error(), R"(Ollama API Error: 500 Internal Server Error - {"error":"no"})");
  EXPECT_EQ(agent(c, "1")["status"], "idle");
}

TEST(AgentMission, AnUnknownAgentChangesNothing) {
  Chat c;
  EXPECT_EQ(run_task(run_agent_mission(c.env, "9", "x", c.workspace.string())).error(), kAgentNotFoundText);
  EXPECT_TRUE(c.server.requests().empty());
}

}  // namespace
}  // namespace ostrel::local_assistant

namespace ostrel::local_assistant {
namespace {

namespace fs = std::filesystem;

// The agents page once sent "./": a mission then wrote wherever the program
// was started. Only a chosen folder, narrower than the home folder, is taken.
TEST(AgentMission, RunsOnlyInAChosenFolderNarrowerThanHome) {
  Chat c;
  c.server.stream("/api/chat", {line("Done."), line("", true)}, Framing::UntilClose);
  const fs::path home = c.folder.path() / "home" / "owner";
  fs::create_directories(home / "project");
  const char* was = std::getenv("HOME");
  const std::string saved_home = was != nullptr ? was : "";
  ::setenv("HOME", home.c_str(), 1);
  const std::pair<std::string, std::string> refused[] = {
      {"./", kChooseMissionFolderText},
      {"", kChooseMissionFolderText},
      {"project", kChooseMissionFolderText},
      {(home / "missing").string(), kChooseMissionFolderText},
      {"/", kMissionFolderTooWideText},
      {home.string(), kMissionFolderTooWideText},
      {(home / "project" / "..").string(), kMissionFolderTooWideText},
      {home.parent_path().string(), kMissionFolderTooWideText},
  };
  for (const auto& [root, text] : refused) {
    auto answer = run_task(run_agent_mission(c.env, "1", "rewrite .bashrc", root));
    ASSERT_FALSE(answer) << root;
    EXPECT_EQ(answer.error(), text) << root;
    EXPECT_EQ(agent(c, "1")["status"], "idle") << root;
  }
  EXPECT_TRUE(c.server.requests().empty());
  auto answer = run_task(run_agent_mission(c.env, "1", "tidy", (home / "project").string()));
  if (saved_home.empty()) {
    ::unsetenv("HOME");
  } else {
    ::setenv("HOME", saved_home.c_str(), 1);
  }
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Done.");
}

}  // namespace
}  // namespace ostrel::local_assistant
