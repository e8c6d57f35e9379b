// Learning each model's effort levels on the scripted runtime, which answers
// each model switch with the settings of that model.
#include "runtime-connections/acp/effort_probe.h"
#include "runtime-connections/acp/tests/client_support.h"

namespace ostrel::runtimes::acp {
namespace {

using json::Json;
using testing::AcpPeer;

Json model_setting(const char* current) {
  Json options = Json::array();
  for (const char* id : {"m1", "m2", "m3"}) options.push_back({{"value", id}, {"name", std::string("Model ") + id}});
  return {{"id", "model"}, {"category", "model"}, {"type", "select"}, {"currentValue", current}, {"options", options}};
}

Json effort_setting(const char* current, std::initializer_list<const char*> ids) {
  Json options = Json::array();
  for (const char* id : ids) options.push_back({{"value", id}, {"name", id}});
  return {{"id", "effort"}, {"category", "thought_level"}, {"type", "select"}, {"currentValue", current},
          {"options", options}};
}

// The answers to switching to each model: m1 offers low and high (low
// chosen), m2 medium only, m3 no levels.
Json switch_answers() {
  return {{"model=m1", {{"configOptions", {model_setting("m1"), effort_setting("low", {"low", "high"})}}}},
          {"model=m2", {{"configOptions", {model_setting("m2"), effort_setting("medium", {"medium"})}}}},
          {"model=m3", {{"configOptions", {model_setting("m3")}}}}};
}

struct Session {
  AcpPeer peer;
  std::atomic<bool> cancel{false};
  std::optional<Client> client;

  Session(Json answers, std::string_view runtime = "claude",
          Json session = {{"sessionId", "s1"}, {"configOptions", {model_setting("m2")}}}) {
    peer.scenario({{"session", session}, {"setConfigOption", answers}});
    auto started = spawn_with_tools(peer.program(runtime), runtime, peer.dir(), {}, cancel, false, false,
                                    quick_limits());
    if (!started) throw std::runtime_error(started.error());
    client.emplace(std::move(*started));
  }

  // The models the probe switched to, in order.
  std::vector<std::string> switched() const {
    std::vector<std::string> values;
    for (const auto& m : peer.received("session/set_config_option")) values.push_back(m["params"]["value"]);
    return values;
  }
  Json models() const {
    Json out = Json::array();
    for (const auto& model : client->models) out.push_back(to_json(model));
    return out;
  }
};

Json efforts(std::initializer_list<const char*> ids) {
  Json out = Json::array();
  for (const char* id : ids) out.push_back({{"id", id}, {"name", id}});
  return out;
}

TEST(EffortProbe, SwitchesThroughEveryModelAndBack) {
  SKIP_WITHOUT_PEER();
  Session s(switch_answers());
  probe_efforts(*s.client, s.cancel);
  EXPECT_EQ(s.switched(), (std::vector<std::string>{"m1", "m2", "m3", "m2"}));
  Json expected = {
      {{"id", "m1"}, {"name", "Model m1"}, {"description", ""}, {"efforts", efforts({"low", "high"})},
       {"defaultEffort", "low"}},
      {{"id", "m2"}, {"name", "Model m2"}, {"description", ""}, {"efforts", efforts({"medium"})},
       {"defaultEffort", "medium"}},
      {{"id", "m3"}, {"name", "Model m3"}, {"description", ""}},
  };
  EXPECT_EQ(s.models(), expected);
  EXPECT_EQ(s.client->current_model, "m2");
  EXPECT_EQ(s.client->current_effort, "medium");
}

TEST(EffortProbe, AFailedSwitchEndsTheProbe) {
  SKIP_WITHOUT_PEER();
  // The second switch is refused: m1 keeps its levels, the rest have none,
  // and the session is sent back to m2 (refused again, which is ignored).
  Json answers = switch_answers();
  answers["model=m2"] = "error";
  Session second(answers);
  probe_efforts(*second.client, second.cancel);
  EXPECT_EQ(second.switched(), (std::vector<std::string>{"m1", "m2", "m2"}));
  EXPECT_EQ(second.models()[0]["defaultEffort"], "low");
  EXPECT_FALSE(second.models()[1].contains("efforts"));
  EXPECT_FALSE(second.models()[2].contains("efforts"));
  EXPECT_EQ(second.client->current_model, "m1");

  // The first switch is refused: no model has levels, and the session is
  // still on its model, so nothing is restored.
  Session first(Json{{"*", "error"}});
  probe_efforts(*first.client, first.cancel);
  EXPECT_EQ(first.switched(), std::vector<std::string>{"m1"});
  for (const auto& model : first.models()) EXPECT_FALSE(model.contains("efforts")) << model.dump();
}

TEST(EffortProbe, SomeSessionsAreNotProbed) {
  SKIP_WITHOUT_PEER();
  Session cursor(switch_answers(), "cursor",
                 {{"sessionId", "s1"}, {"configOptions", {model_setting("m2")}}, {"modes", modes({"agent", "ask"})}});
  probe_efforts(*cursor.client, cursor.cancel);
  Json listed = {{"sessionId", "s1"},
                 {"models", {{"currentModelId", "m1"}, {"availableModels", {{{"modelId", "m1"}, {"name", "M1"}}}}}}};
  Session list(switch_answers(), "claude", listed);
  probe_efforts(*list.client, list.cancel);
  Session spent(switch_answers());
  probe_efforts(*spent.client, spent.cancel, ProbeLimits{std::chrono::milliseconds(0)});
  Session cancelled(switch_answers());
  cancelled.cancel = true;
  probe_efforts(*cancelled.client, cancelled.cancel);
  for (const Session* s : {&cursor, &list, &spent, &cancelled}) {
    EXPECT_TRUE(s->switched().empty());
    for (const auto& model : s->models()) EXPECT_FALSE(model.contains("efforts"));
  }
}

}  // namespace
}  // namespace ostrel::runtimes::acp
