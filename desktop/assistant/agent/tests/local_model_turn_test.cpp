// A local model turn against the fake OpenAI-style model server.
#include "desktop/assistant/agent/local_model_turn.h"

#include <thread>

#include <gtest/gtest.h>

#include "desktop/assistant/agent/tests/turn_watch_fixture.h"
#include "testing/fake_model_server.h"

namespace ostrel::ostrel_agent {
namespace {

using json::Json;
using ostrel::testing::FakeModelServer;
using runtimes::ChatMode;
using testing::Event;
using testing::TurnState;
using Framing = FakeModelServer::Framing;
using namespace std::chrono_literals;

constexpr char kPath[] = "/v1/chat/completions";

LocalTurn turn_on(const FakeModelServer& server, ChatMode requested = ChatMode::Ask) {
  return {*runtimes::local::Endpoint::parse(server.address()), "llama3:8b", requested, ChatMode::Ask};
}

std::expected<runtimes::local::LocalReply, std::string> answer(const FakeModelServer& server, TurnState& state,
                                                               std::string prompt = "PROMPT",
                                                               runtimes::local::Clock::duration limit = 5s) {
  return testing::run(local_answer(turn_on(server), std::move(prompt), state.watch(), state.emit(), limit));
}

std::string event(const char* text) { return FakeModelServer::event(Json::parse(text)); }

TEST(LocalModelTurn, AnnouncesTheServerAndTheModeItRunsIn) {
  FakeModelServer server;
  for (ChatMode requested : {ChatMode(ChatMode::Ask), ChatMode(ChatMode::Agent), ChatMode(ChatMode::Inbox)}) {
    TurnState state;
    announce_local_turn(turn_on(server, requested), state.emit());
    std::vector<Event> expected;
    if (requested != ChatMode::Ask) {
      expected.push_back({"activity", "Local models have no tools, so this " + std::string(requested.text()) +
                                          " request runs in Ask"});
    }
    expected.push_back({"activity", "Connecting to your local model on this computer (" + server.address() + "/v1)…"});
    expected.push_back({"status", "Thinking on this computer"});
    EXPECT_EQ(state.seen(), expected) << requested.text();
  }
}

TEST(LocalModelTurn, SendsTheWholePromptAsOneUserMessageAndStreamsTheVisibleText) {
  FakeModelServer server;
  server.stream(kPath,
                {FakeModelServer::content_event("<think>plan</think>Hel"), FakeModelServer::content_event("lo"),
                 event(R"({"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":5}})"), "data: [DONE]\n\n"},
                Framing::Chunked, 10ms);
  TurnState state;
  auto reply = answer(server, state, "the whole prompt");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->text, "Hello");
  ASSERT_TRUE(reply->usage);
  EXPECT_EQ(reply->usage->output, 5u);
  EXPECT_EQ(state.seen(), (std::vector<Event>{{"status", "Writing"}, {"text", "Hel"}, {"text", "lo"}}));

  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, kPath);
  EXPECT_EQ(Json::parse(sent[0].body),
            Json::parse(R"({"messages":[{"content":"the whole prompt","role":"user"}],"model":"llama3:8b","stream":true})"));
}

TEST(LocalModelTurn, FailuresEndTheTurnWithTheirText) {
  struct Case {
    const char* name;
    std::vector<std::string> body;
    const char* error;
  };
  const Case cases[] = {
      {"an error chunk", {event(R"({"error":{"message":"out of memory"}})")},
       "The local model stopped with an error. Check the server window."},
      {"a payload that is not JSON", {"data: {nope\n\n"}, "Invalid local model response"},
      {"only reasoning", {FakeModelServer::content_event("<think>all thought</think>  ")},
       "The local model returned no answer"},
      {"text and a tool call",
       {FakeModelServer::content_event("Let me look"),
        event(R"({"choices":[{"delta":{"tool_calls":[{"id":"1","function":{"name":"search"}}]}}]})")},
       "The local model tried to call a tool. Local turns have no tools, so nothing ran."},
  };
  for (const auto& c : cases) {
    FakeModelServer server;
    server.stream(kPath, c.body, Framing::UntilClose);
    TurnState state;
    EXPECT_EQ(answer(server, state), std::unexpected(std::string(c.error))) << c.name;
  }

  FakeModelServer refused;
  refused.answer_json(kPath, R"({"error":{"message":"model llama3 not found"}})", 404);
  TurnState state;
  EXPECT_EQ(answer(refused, state),
            std::unexpected(std::string("That local model is not available. Load or pull it in your server, then "
                                        "pick it again.")));

  FakeModelServer stalled;
  stalled.stream(kPath, {FakeModelServer::content_event("Hi")}, Framing::Chunked, 0ms, true);
  TurnState slow;
  EXPECT_EQ(answer(stalled, slow, "PROMPT", 300ms),
            std::unexpected(std::string("The local model timed out. Try a shorter question or a smaller model.")));
}

TEST(LocalModelTurn, AServerThatDoesNotStreamStillAnswers) {
  FakeModelServer server;
  server.answer_json(kPath, R"({"choices":[{"message":{"content":" Plain answer "}}]})");
  TurnState state;
  auto reply = answer(server, state);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->text, "Plain answer");
}

TEST(LocalModelTurn, CancellingStopsTheTextAndEndsTheTurn) {
  FakeModelServer server;
  server.stream(kPath, {FakeModelServer::content_event("first"), FakeModelServer::content_event("second")},
                Framing::Chunked, 100ms, true);
  TurnState state;
  std::thread canceller([&] {
    while (state.seen().size() < 2) std::this_thread::sleep_for(5ms);
    state.cancel->store(true);
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(answer(server, state), std::unexpected(std::string("Turn cancelled")));
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(state.seen(), (std::vector<Event>{{"status", "Writing"}, {"text", "first"}}));
}

TEST(LocalModelTurn, AnAccountChangeSilencesTheTurnAndEndsIt) {
  FakeModelServer server;
  server.stream(kPath, {FakeModelServer::content_event("first"), FakeModelServer::content_event("second")},
                Framing::Chunked, 100ms);
  TurnState state;
  std::thread changer([&] {
    while (state.seen().size() < 2) std::this_thread::sleep_for(5ms);
    state.generation.store(8);
  });
  EXPECT_EQ(answer(server, state), std::unexpected(std::string("Turn cancelled")));
  changer.join();
  EXPECT_EQ(state.seen(), (std::vector<Event>{{"status", "Writing"}, {"text", "first"}}));
}

}  // namespace
}  // namespace ostrel::ostrel_agent
