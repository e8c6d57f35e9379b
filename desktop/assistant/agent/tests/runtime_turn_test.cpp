#include "desktop/assistant/agent/runtime_turn.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/bounded_channel.h"
#include "desktop/assistant/agent/acp_sessions.h"
#include "desktop/assistant/agent/prompt.h"
#include "desktop/assistant/agent/session_reuse.h"
#include "desktop/app/app_handle.h"
#include "testing/program_states.h"
#include "testing/acp_peer.h"
#include "testing/fake_shell.h"
#include "testing/setup_skip.h"
#include "testing/temp_folder.h"

namespace ostrel::ostrel_agent {
namespace {

namespace acp = runtimes::acp;
using ostrel::testing::AcpPeer;
using ostrel::testing::FakeShell;
using ostrel::testing::TempFolder;

// An application on the in-memory shell whose runtimes are the scripted
// peer, with a home folder of its own.
class RuntimeTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AcpPeer::available()) OSTREL_SKIP_UNLESS_SET_UP() << "Node.js or the peer's packages are missing";
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (peer.bin().string() + ":" + (path ? path : "/usr/bin")).c_str(), 1);
    ::setenv("HOME", home.path().c_str(), 1);
    app::AppOptions options;
    options.home = home.path();
    core = std::make_shared<app::AppCore>(shell, std::move(options));
    ostrel::testing::register_program_states(core->states);
    handle = app::AppHandle(core);
  }

  void TearDown() override {
    if (core) core->shut_down();
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(core->runtime.executor(), std::move(task), boost::asio::use_future);
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the turn did not finish";
      std::abort();
    }
    return done.get();
  }

  // A turn of the runtime "claude" in ask mode, its channels kept open.
  TurnSetup setup(std::string question, json::Json history = json::Json::array()) {
    TurnSetup s;
    s.app = handle;
    s.run_id = "run-" + std::to_string(++runs);
    s.owner = "owner-1";
    s.question = std::move(question);
    s.history = std::move(history);
    s.runtime = "claude";
    s.requested_mode = runtimes::ChatMode::Ask;
    s.mode = runtimes::ChatMode::Ask;
    auto [decision_sender, decision_receiver] = channel::bounded<acp::Decision>(acp::kDecisionsCapacity);
    auto [steer_sender, steer_receiver] = channel::bounded<acp::Steer>(acp::kSteersCapacity);
    decisions.push_back(std::move(decision_sender));
    steers.push_back(std::move(steer_sender));
    s.decisions.emplace(std::move(decision_receiver));
    s.steers.emplace(std::move(steer_receiver));
    return s;
  }

  TurnResult turn(TurnSetup& s, TurnSlots& slots) {
    std::vector<chat_context::HistoryMessage> messages;
    for (const json::Json& m : s.history) messages.push_back({m[0].get<std::string>(), m[1].get<std::string>()});
    auto built = prompt(s.question, json::Json(), messages);
    EXPECT_TRUE(built.has_value());
    ComposedPolicy policy;
    policy.instructions = built->instructions;
    return run(run_agent_turn(s, slots, std::move(*built), std::move(policy)));
  }

  TurnResult turn(TurnSetup& s) {
    TurnSlots slots;
    return turn(s, slots);
  }
  TurnResult turn(TurnSetup&& s) { return turn(s); }

  // The texts of this run's events of one phase.
  std::vector<std::string> texts(std::string_view run_id, std::string_view phase) {
    std::vector<std::string> found;
    for (const auto& e : shell.events()) {
      if (e.event == "ostrel-agent-turn" && e.payload["runId"] == run_id && e.payload["phase"] == phase) {
        found.push_back(e.payload["text"].get<std::string>());
      }
    }
    return found;
  }

  std::string prompt_text(std::size_t index) {
    auto prompts = peer.received("session/prompt");
    if (prompts.size() <= index) return {};
    return prompts[index]["params"]["prompt"][0]["text"].get<std::string>();
  }

  bool session_kept() { return handle.state<AcpSessions>().session != nullptr; }

  TempFolder home{"runtime-turn"};
  AcpPeer peer{"runtime-turn-peer"};
  FakeShell shell;
  std::shared_ptr<app::AppCore> core;
  app::AppHandle handle;
  std::vector<channel::Sender<acp::Decision>> decisions;
  std::vector<channel::Sender<acp::Steer>> steers;
  int runs = 0;
};

json::Json exchange(std::initializer_list<std::pair<const char*, const char*>> messages) {
  json::Json history = json::Json::array();
  for (const auto& [role, content] : messages) history.push_back(json::Json::array({role, content}));
  return history;
}

TEST_F(RuntimeTurnTest, ASecondTurnContinuesTheSameRuntime) {
  peer.scenario(json::Json::parse(R"({"turns":[[{"chunk":"Hello"},{"stop":"end_turn"}]]})"));
  TurnSetup first = setup("Hi");
  TurnSlots first_slots;
  EXPECT_EQ(turn(first, first_slots), std::string("Hello"));
  EXPECT_TRUE(session_kept());
  ASSERT_TRUE(first_slots.usage);
  EXPECT_EQ((*first_slots.usage)["nextTurn"], false);
  EXPECT_EQ(texts(first.run_id, "activity"),
            (std::vector<std::string>{"Connecting to your assistant\u2026", "Thinking\u2026"}));
  EXPECT_TRUE(prompt_text(0).starts_with("You are")) << prompt_text(0).substr(0, 40);

  TurnSetup second = setup("And tomorrow?", exchange({{"user", "Hi"}, {"assistant", "Hello"}}));
  TurnSlots second_slots;
  EXPECT_EQ(turn(second, second_slots), std::string("Hello"));
  EXPECT_EQ(peer.received("initialize").size(), 1u) << "one runtime served both turns";
  EXPECT_TRUE(prompt_text(1).starts_with(kNextTurnPreamble)) << prompt_text(1).substr(0, 40);
  EXPECT_EQ(texts(second.run_id, "activity"), std::vector<std::string>{"Thinking\u2026"});
  ASSERT_TRUE(second_slots.usage);
  EXPECT_EQ((*second_slots.usage)["nextTurn"], true);
  EXPECT_EQ((*second_slots.usage)["promptBytes"]["instructions"], 466);
  EXPECT_EQ((*second_slots.usage)["promptBytes"]["history"], 0);
}

TEST_F(RuntimeTurnTest, AChangedSwitchStartsANewRuntimeQuietly) {
  peer.scenario(json::Json::parse(R"({"turns":[[{"chunk":"Hello"},{"stop":"end_turn"}]]})"));
  EXPECT_EQ(turn(setup("Hi")), std::string("Hello"));

  TurnSetup second = setup("And tomorrow?", exchange({{"user", "Hi"}, {"assistant", "Hello"}}));
  second.web_access = true;
  EXPECT_EQ(turn(second), std::string("Hello"));
  EXPECT_EQ(peer.received("initialize").size(), 2u);
  EXPECT_FALSE(prompt_text(1).starts_with(kNextTurnPreamble));
  for (const std::string& text : texts(second.run_id, "activity")) EXPECT_NE(text, kFreshSessionText);
}

TEST_F(RuntimeTurnTest, AnEditedConversationStartsANewRuntime) {
  peer.scenario(json::Json::parse(R"({"turns":[[{"chunk":"Hello"},{"stop":"end_turn"}]]})"));
  EXPECT_EQ(turn(setup("Hi")), std::string("Hello"));
  EXPECT_EQ(turn(setup("And tomorrow?", exchange({{"user", "Hi there"}, {"assistant", "Hello"}}))),
            std::string("Hello"));
  EXPECT_EQ(peer.received("initialize").size(), 2u);
}

TEST_F(RuntimeTurnTest, ASessionThatCarriedTooMuchIsReplacedWithANotice) {
  // Two answers of 100,000 bytes take the session past its 159,999 text bytes.
  json::Json scenario;
  scenario["turns"] = json::Json::array({json::Json::array(
      {json::Json{{"chunk", std::string(100'000, 'a')}}, json::Json{{"stop", "end_turn"}}})});
  peer.scenario(scenario);
  ASSERT_TRUE(turn(setup("One")).has_value());
  ASSERT_TRUE(turn(setup("Two", exchange({{"user", "One"}, {"assistant", "a"}}))).has_value());
  EXPECT_EQ(peer.received("initialize").size(), 1u);

  TurnSetup third = setup("Three", exchange({{"user", "One"}, {"assistant", "a"}, {"user", "Two"}, {"assistant", "a"}}));
  ASSERT_TRUE(turn(third).has_value());
  EXPECT_EQ(peer.received("initialize").size(), 2u);
  EXPECT_EQ(texts(third.run_id, "activity").front(), kFreshSessionText);
}

TEST_F(RuntimeTurnTest, AFailedTurnWithoutCalendarChangesDropsTheSession) {
  peer.scenario(json::Json::parse(R"({"turns":[[{"chunk":"Hel"},{"stop":"max_tokens"}]]})"));
  TurnSetup s = setup("Hi");
  TurnSlots slots;
  EXPECT_EQ(turn(s, slots), std::unexpected(std::string("Your assistant stopped before finishing")));
  EXPECT_FALSE(session_kept());
  EXPECT_TRUE(slots.usage) << "the runtime was asked, so the turn is counted";
  EXPECT_FALSE(slots.retry);
}

TEST_F(RuntimeTurnTest, ARuntimeThatWantsItsSignInAtThePromptSaysSoAndLetsAnotherTakeTheTurn) {
  peer.scenario(json::Json::parse(R"({"turns":[[{"error":{"code":-32000,"message":"Authentication required"}}]]})"));
  TurnSetup s = setup("Hi");
  TurnSlots slots;
  EXPECT_EQ(turn(s, slots), std::unexpected(std::string(acp::kSignInText)));
  EXPECT_EQ(slots.retry, std::optional<std::string>("unavailable"));
  EXPECT_FALSE(session_kept());
}

TEST_F(RuntimeTurnTest, AMissingRuntimeAsksForARetryLater) {
  ::setenv("PATH", "/nonexistent", 1);
  TurnSetup s = setup("Hi");
  s.runtime = "cursor";
  TurnSlots slots;
  EXPECT_FALSE(turn(s, slots).has_value());
  EXPECT_EQ(slots.retry, std::optional<std::string>("unavailable"));
  EXPECT_FALSE(session_kept());
}

TEST_F(RuntimeTurnTest, ACancelledTurnStopsBeforeTheRuntimeStarts) {
  TurnSetup s = setup("Hi");
  s.cancelled->store(true);
  EXPECT_EQ(turn(s), std::unexpected(std::string("Turn cancelled")));
  EXPECT_TRUE(peer.received("initialize").empty());
}

TEST_F(RuntimeTurnTest, LeftoverSteersAreRejectedAndSteeringEnds) {
  TurnSetup s = setup("Hi");
  s.steering->store(true);
  ASSERT_TRUE(steers.back().try_send({"steer-1", "also this"}));
  ASSERT_TRUE(steers.back().try_send({"steer-2", "and that"}));
  run(reject_leftover_steers(s));
  EXPECT_FALSE(s.steering->load());
  std::vector<json::Json> rejected;
  for (const auto& e : shell.events()) {
    if (e.payload["phase"] == "steer") rejected.push_back(e.payload);
  }
  ASSERT_EQ(rejected.size(), 2u);
  EXPECT_EQ(rejected[0]["steer"], json::Json::parse(R"({"steerId":"steer-1","outcome":"rejected","offset":0})"));
  EXPECT_EQ(rejected[0]["text"], "");
  EXPECT_EQ(rejected[1]["steer"]["steerId"], "steer-2");
}

}  // namespace
}  // namespace ostrel::ostrel_agent
