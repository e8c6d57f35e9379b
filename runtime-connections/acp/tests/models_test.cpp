#include "runtime-connections/acp/tests/client_support.h"

namespace ostrel::runtimes::acp {
namespace {

using json::Json;
using testing::AcpPeer;

Json select_setting(const char* id, const char* category, const char* current, const Json& values) {
  Json options = Json::array();
  for (const auto& value : values) {
    options.push_back(value.is_string() ? Json{{"value", value}, {"name", "Name " + value.get<std::string>()}} : value);
  }
  return {{"id", id}, {"category", category}, {"type", "select"}, {"currentValue", current}, {"options", options}};
}

TEST(AcpModels, ReadsWhatTheRuntimeOffersWithinBounds) {
  Client client = silent_client();
  Json values = Json::array({Json{{"value", 5}}, Json{{"value", "long"}, {"name", std::string(600, 'n')}}});
  for (int i = 0; i < 250; ++i) values.push_back("m" + std::to_string(i));
  Json efforts = Json::array({Json{{"value", std::string(65, 'e')}}, Json{{"value", "bare"}}});
  for (int i = 0; i < 20; ++i) efforts.push_back("e" + std::to_string(i));
  client.read_models({{"configOptions", {select_setting("model", "model", "long", values),
                                         select_setting("effort", "thought_level", "e1", efforts)}}});
  ASSERT_EQ(client.models.size(), kMaxModels);
  EXPECT_EQ(client.models[0].id, "long");
  EXPECT_EQ(client.models[0].name, std::string(500, 'n'));
  EXPECT_EQ(client.model_option, "model");
  EXPECT_EQ(client.current_model, "long");
  ASSERT_EQ(client.efforts.size(), kMaxEfforts);
  EXPECT_EQ(client.efforts[0].id, "bare");
  EXPECT_EQ(client.efforts[0].name, "bare");
  EXPECT_EQ(client.effort_option, "effort");
  EXPECT_EQ(client.current_effort, "e1");
  EXPECT_EQ(json::dump(to_json(client.models[1])), R"({"description":"","id":"m0","name":"Name m0"})");

  client.read_config({{"sessionId", "s"}});  // no settings: nothing changes
  EXPECT_EQ(client.efforts.size(), kMaxEfforts);
  client.read_config({{"configOptions", Json::array()}});  // no effort setting: cleared
  EXPECT_TRUE(client.efforts.empty());
  EXPECT_FALSE(client.effort_option);
  EXPECT_FALSE(client.current_effort);

  Client block = silent_client();
  block.read_models({{"models", {{"currentModelId", "b"}, {"availableModels", {{{"modelId", "a"}}, {{"modelId", "b"}, {"description", "B"}}}}}}});
  ASSERT_EQ(block.models.size(), 2u);
  EXPECT_EQ(block.current_model, "b");
  EXPECT_FALSE(block.model_option);
  EXPECT_EQ(block.models[1].description, "B");
}

// A launch on the peer whose session answer is `session`.
Client launch(const AcpPeer& peer, Json scenario) {
  peer.scenario(scenario);
  std::atomic<bool> cancel{false};
  auto client = spawn_with_tools(peer.program("other"), "other", peer.dir(), {}, cancel, false, false, quick_limits());
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

TEST(AcpModels, SwitchesModelAndEffortThroughTheRuntimesSettings) {
  SKIP_WITHOUT_PEER();
  AcpPeer peer;
  Json first = {{"sessionId", "s1"},
                {"configOptions", {select_setting("model", "model", "m1", {"m1", "m2"})}}};
  Json switched = {{"configOptions", {select_setting("model", "model", "m2", {"m1", "m2"}),
                                      select_setting("effort", "thought_level", "low", {"low", "high"})}}};
  auto client = launch(peer, {{"session", first}, {"setConfigOption", {{"model", switched}}}});
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(client.select_chat_model("claude", "m2", "high", cancel));
  EXPECT_EQ(client.current_model, "m2");
  EXPECT_EQ(client.current_effort, "high");
  auto sent = peer.received("session/set_config_option");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["params"], (Json{{"configId", "model"}, {"sessionId", "s1"}, {"value", "m2"}}));
  EXPECT_EQ(sent[1]["params"], (Json{{"configId", "effort"}, {"sessionId", "s1"}, {"value", "high"}}));
  // The current choice again sends nothing.
  ASSERT_TRUE(client.select_chat_model("claude", "m2", "high", cancel));
  EXPECT_EQ(peer.received("session/set_config_option").size(), 2u);
}

TEST(AcpModels, AModelsBlockIsSwitchedWithSetModel) {
  SKIP_WITHOUT_PEER();
  AcpPeer peer;
  Json session = {{"sessionId", "s1"},
                  {"models", {{"currentModelId", "a"}, {"availableModels", {{{"modelId", "a"}}, {{"modelId", "b"}}}}}}};
  auto client = launch(peer, {{"session", session}});
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(client.select_model("a", cancel));
  ASSERT_TRUE(client.select_model("b", cancel));
  EXPECT_EQ(client.current_model, "b");
  auto sent = peer.received("session/set_model");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["params"], (Json{{"modelId", "b"}, {"sessionId", "s1"}}));
}

TEST(AcpModels, CodexDefaultsToItsModelAtMediumEffort) {
  SKIP_WITHOUT_PEER();
  Json efforts = select_setting("effort", "thought_level", "low", {"low", "medium"});
  struct Case {
    const char* offered;
    std::size_t switches;
  } cases[] = {{"gpt-6.1-sol", 2}, {"gpt-5", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    AcpPeer peer;
    Json session = {{"sessionId", "s1"},
                    {"configOptions", {select_setting("model", "model", "other", {"other", c.offered}), efforts}}};
    auto client = launch(peer, {{"session", session}, {"setConfigOption", {{"*", session}}}});
    std::atomic<bool> cancel{false};
    ASSERT_TRUE(client.select_chat_model("codex", std::nullopt, std::nullopt, cancel));
    EXPECT_EQ(peer.received("session/set_config_option").size(), c.switches);
    if (c.switches) EXPECT_EQ(client.current_effort, "medium");
  }
}

TEST(AcpModels, RefusedChoicesSayWhatToDo) {
  SKIP_WITHOUT_PEER();
  Json session = {{"sessionId", "s1"},
                  {"models", {{"currentModelId", "a"}, {"availableModels", {{{"modelId", "a"}}, {{"modelId", "b"}}}}}}};
  std::atomic<bool> cancel{false};
  {
    AcpPeer peer;
    auto client = launch(peer, {{"session", session}});
    EXPECT_EQ(client.select_model("z", cancel).error(), "z is not available from this assistant. Choose another model.");
    // The model switch holds even when the effort is refused.
    EXPECT_EQ(client.select_chat_model("claude", "b", "high", cancel).error(), kNoEffortsText);
    EXPECT_EQ(client.current_model, "b");
  }
  {
    AcpPeer peer;
    auto client = launch(peer, {{"session", session}, {"setModel", "error"}});
    EXPECT_EQ(client.select_model("b", cancel).error(), "Could not switch your assistant to b. Choose another model.");
    EXPECT_EQ(client.current_model, "a");
  }
  {
    AcpPeer peer;
    Json offered = {{"sessionId", "s1"},
                    {"configOptions", {select_setting("model", "model", "a", {"a"}),
                                       select_setting("effort", "thought_level", "low", {"low", "high"})}}};
    auto client = launch(peer, {{"session", offered}, {"setConfigOption", "error"}});
    EXPECT_EQ(client.select_chat_model("claude", std::nullopt, "max", cancel).error(),
              "max effort is not available for this model. Choose another level.");
    EXPECT_EQ(client.select_chat_model("claude", std::nullopt, "high", cancel).error(),
              "Could not set high effort. Choose another level.");
    EXPECT_EQ(client.current_effort, "low");
  }
}

}  // namespace
}  // namespace ostrel::runtimes::acp
