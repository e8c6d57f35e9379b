#include "desktop/assistant/agent/local_target.h"
#include "testing/run_task.h"

#include <gtest/gtest.h>

#include "runtime-connections/local_chat.h"
#include "testing/fake_model_server.h"

namespace ostrel::ostrel_agent {
namespace {

using ostrel::testing::FakeModelServer;
using namespace std::chrono_literals;

using ostrel::testing::run;

TEST(LocalTarget, TakesAValidModelWithoutAskingTheServer) {
  FakeModelServer server;
  auto target = run(local_target(server.address(), "llama3:8b"));
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->endpoint.base, server.address() + "/v1");
  EXPECT_EQ(target->model, "llama3:8b");

  auto refused = run(local_target(server.address(), "two words"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), runtimes::local::kChooseModelText);
  EXPECT_TRUE(server.requests().empty());
}

TEST(LocalTarget, UsesTheDefaultServerForABlankEndpoint) {
  for (std::optional<std::string> blank : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
    auto target = run(local_target(blank, "m"));
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->endpoint.base, "http://127.0.0.1:11434/v1");
  }
}

TEST(LocalTarget, AsksTheServerWhenNoModelWasChosen) {
  FakeModelServer server;
  server.offer_models({"nomic-embed-text", "qwen2:1.5b", "llama3:8b"});
  auto first = run(local_target(server.address(), ""));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->model, "qwen2:1.5b");

  FakeModelServer empty;
  empty.offer_models({"nomic-embed-text"});
  auto none = run(local_target(empty.address(), std::nullopt));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kNoLocalModelsText);

  FakeModelServer silent;
  silent.stay_silent("/v1/models");
  auto timed_out = run(local_target(silent.address(), std::nullopt, 200ms));
  EXPECT_FALSE(timed_out);
}

TEST(LocalTarget, RefusesAddressesOffThisComputer) {
  auto refused = run(local_target("http://example.com:11434", "m"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), runtimes::local::kLoopbackOnlyText);
}

TEST(SmallModel, PatternOrderWinsOverModelOrder) {
  struct Model {
    std::string id;
  };
  struct Case {
    std::string name;
    std::vector<Model> models;
    std::string runtime;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"codex luna after mini", {{"gpt-5-mini"}, {"gpt-6-Luna"}}, "codex", "gpt-6-Luna"},
      {"codex mini before nano", {{"x-nano"}, {"x-MINI"}}, "codex", "x-MINI"},
      {"codex nano", {{"big"}, {"x-nano"}}, "codex", "x-nano"},
      {"codex none", {{"big"}}, "codex", std::nullopt},
      {"claude haiku", {{"claude-sonnet"}, {"claude-Haiku-4"}}, "claude", "claude-Haiku-4"},
      {"claude has no mini", {{"claude-mini"}}, "claude", std::nullopt},
      {"cursor has none", {{"haiku"}, {"mini"}}, "cursor", std::nullopt},
      {"no models", {}, "codex", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_context::small_model(c.models, c.runtime), c.expected) << c.name;
}

}  // namespace
}  // namespace ostrel::ostrel_agent
