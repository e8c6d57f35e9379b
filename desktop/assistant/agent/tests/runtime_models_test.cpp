// `agent_models` on the scripted runtime, found under the runtimes' program
// names on a search list of the test's own.
#include <thread>

#include <gtest/gtest.h>

#include "desktop/assistant/agent/hosted_connectors.h"
#include "desktop/assistant/agent/runtime_models_commands.h"
#include "desktop/assistant/agent/tests/search_list.h"
#include "runtime-connections/managed_resolution.h"
#include "testing/acp_peer.h"
#include "testing/fake_runtimes.h"
#include "testing/setup_skip.h"

namespace ostrel::ostrel_agent {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::AcpPeer;
using namespace std::chrono_literals;

Json model_setting(std::initializer_list<const char*> ids, const char* current) {
  Json options = Json::array();
  for (const char* id : ids) options.push_back({{"value", id}, {"name", id}});
  return {{"id", "model"}, {"category", "model"}, {"type", "select"}, {"currentValue", current}, {"options", options}};
}

Json effort_setting(const char* current) {
  return {{"id", "effort"},
          {"category", "thought_level"},
          {"type", "select"},
          {"currentValue", current},
          {"options", {{{"value", "low"}, {"name", "Low"}}, {{"value", "medium"}, {"name", "Medium"}}}}};
}

// The session modes a runtime offers, the first one current.
Json modes(std::initializer_list<const char*> ids) {
  Json available = Json::array();
  for (const char* id : ids) available.push_back({{"id", id}, {"name", id}});
  return {{"availableModes", available}, {"currentModeId", *ids.begin()}};
}

struct Machine {
  AcpPeer peer{"models"};
  SearchList search{peer.bin(), peer.dir()};
  fs::path data = peer.dir() / "data";

  std::expected<Json, std::string> models(std::string_view runtime, std::optional<fs::path> data_dir) {
    ModelsLimits limits;
    limits.client.request = 5s;
    limits.client.session_new = 5s;
    limits.probe.call = 5s;
    return agent_models(runtime, data_dir, limits);
  }
  std::expected<Json, std::string> models(std::string_view runtime) { return models(runtime, data); }
  std::size_t switches() const { return peer.received("session/set_config_option").size(); }
};

TEST(AgentModels, ListsTheModelsWithTheirEffortLevels) {
  if (!AcpPeer::available()) OSTREL_SKIP_UNLESS_SET_UP() << "run scripts/setup for the peer";
  Machine m;
  m.peer.scenario({{"session", {{"sessionId", "s1"}, {"configOptions", {model_setting({"a", "b"}, "b")}}}},
                   {"grandchild", true},
                   {"setConfigOption",
                    {{"model=a", {{"configOptions", {model_setting({"a", "b"}, "a"), effort_setting("low")}}}},
                     {"model=b", {{"configOptions", {model_setting({"a", "b"}, "b")}}}}}}});
  auto listed = m.models("claude");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  Json efforts = {{{"id", "low"}, {"name", "Low"}}, {{"id", "medium"}, {"name", "Medium"}}};
  Json expected = {{"current", "b"},
                   {"models",
                    {{{"id", "a"}, {"name", "a"}, {"description", ""}, {"efforts", efforts}, {"defaultEffort", "low"}},
                     {{"id", "b"}, {"name", "b"}, {"description", ""}}}}};
  EXPECT_EQ(*listed, expected);
  EXPECT_EQ(m.peer.started()["cwd"], (m.data / kModelFolder).native());
  // The runtime was ended with everything it started before the answer:
  // its group was killed, and a process killed ends a moment later, once
  // the kernel has run it to its end.
  auto grandchild = m.peer.grandchild();
  ASSERT_TRUE(grandchild.has_value());
  for (int i = 0; i < 500 && !testing::FakeRuntimes::ended(*grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(testing::FakeRuntimes::ended(*grandchild));
}

TEST(AgentModels, CursorAndModelListsAreNotProbed) {
  if (!AcpPeer::available()) OSTREL_SKIP_UNLESS_SET_UP() << "run scripts/setup for the peer";
  Machine cursor;
  cursor.peer.scenario({{"session",
                         {{"sessionId", "s1"},
                          {"modes", modes({"agent", "ask"})},
                          {"configOptions", {model_setting({"a", "b"}, "a")}}}}});
  auto listed = cursor.models("cursor");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ((*listed)["current"], "a");
  EXPECT_EQ((*listed)["models"].size(), 2u);
  EXPECT_EQ(cursor.switches(), 0u);

  Machine codex;
  Json offered = {{"availableModels", {{{"modelId", "x"}, {"name", "X"}, {"description", "d"}}}}};
  codex.peer.scenario({{"session", {{"sessionId", "s1"}, {"modes", modes({"read-only"})}, {"models", offered}}}});
  listed = codex.models("codex");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(*listed, Json({{"current", nullptr}, {"models", {{{"id", "x"}, {"name", "X"}, {"description", "d"}}}}}));
  EXPECT_EQ(codex.switches(), 0u);
}

TEST(AgentModels, RefusalsInTheirOrder) {
  if (!AcpPeer::available()) OSTREL_SKIP_UNLESS_SET_UP() << "run scripts/setup for the peer";
  Machine m;
  for (const char* runtime : {"local", "Claude", "", "goose"}) {
    EXPECT_EQ(m.models(runtime), std::unexpected(std::string(kChooseAssistantText))) << runtime;
  }
  EXPECT_EQ(m.models("claude", std::nullopt), std::unexpected(std::string(kAppDataUnavailableText)));
  std::ofstream(m.data) << "a file";
  EXPECT_EQ(m.models("claude"), std::unexpected(std::string(kModelFolderText)));
  fs::remove(m.data);

  // The Codex default model is offered but cannot be switched to.
  m.peer.scenario({{"session",
                    {{"sessionId", "s1"},
                     {"modes", modes({"read-only"})},
                     {"configOptions", {model_setting({"gpt-6.1-sol", "b"}, "b")}}}},
                   {"setConfigOption", "error"}});
  auto refused = m.models("codex");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Could not switch your assistant to gpt-6.1-sol. Choose another model.");

  m.peer.scenario({{"sessionError", true}});
  EXPECT_FALSE(m.models("claude").has_value());

  fs::remove(m.peer.bin() / "claude-agent-acp");
  EXPECT_EQ(m.models("claude"), std::unexpected(std::string(runtimes::managed::kInstallConnectionFirstText)));
}

}  // namespace
}  // namespace ostrel::ostrel_agent
