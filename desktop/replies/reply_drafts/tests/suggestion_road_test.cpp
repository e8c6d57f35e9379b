// The reply suggestion command as the interface calls it, on a signed-in
// owner with the real worker, a scripted conversation read and the owner's
// local model served by the fake model server.
#include <gtest/gtest.h>

#include <thread>

#include "desktop/account/account_state.h"
#include "desktop/account/slots.h"
#include "desktop/account/source_access.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/replies/reply_drafts/runners.h"
#include "desktop/replies/reply_drafts/suggestion.h"
#include "desktop/replies/reply_drafts/validation.h"
#include "runtime-connections/local_chat.h"
#include "testing/fake_account_service.h"
#include "testing/fake_model_server.h"
#include "testing/temp_folder.h"

namespace ostrel::reply_drafts {
namespace {

using json::Json;
using testing::FakeModelServer;
using namespace std::chrono_literals;

constexpr char kOwner[] = "owner-1";
constexpr char kChat[] = "/v1/chat/completions";

struct Road {
  ostrel::testing::FakeAccountService service;
  ostrel::testing::TempFolder data{"drafts"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), local_store::testing::bin_dir()};
  FakeModelServer model;
  std::vector<Message> thread{{"are we still on for friday?", 1'797'580'800, false}};
  std::atomic<int> reads{0};

  Road() {
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                                 {"desktop.session"}, ostrel_account::now() + 3600));
    t.app.state<source_access::SourceAccess>().set_mode("messages", "read_only");
    auto& state = t.app.state<ReplyDraftState>();
    state.limits.local = 2s;
    state.read_local_thread = [this](app::AppHandle, std::string, std::string, std::string,
                                     std::size_t) -> boost::asio::awaitable<Outcome<std::vector<Message>>> {
      ++reads;
      co_return thread;
    };
  }

  app::Args args(Json extra = Json::object()) {
    Json values{{"expectedOwner", kOwner}, {"source", "messages"}, {"peer", "+6591234567"}, {"runtimeId", "local"},
                {"model", "m1"}, {"localEndpoint", model.address()}};
    for (auto& [key, value] : extra.items()) values[key] = value;
    return app::Args(values);
  }
  Outcome<Json> suggest(Json extra = Json::object()) { return t.run(draft_reply_suggestion(t.app, args(extra))); }

  void answer(std::vector<std::string> pieces) {
    std::vector<std::string> events;
    for (const auto& piece : pieces) events.push_back(FakeModelServer::content_event(piece));
    events.push_back("data: [DONE]\n\n");
    model.stream(kChat, events, FakeModelServer::Framing::UntilClose);
  }
};

TEST(SuggestionRoad, DraftsIssuesAnOriginAndSaves) {
  Road road;
  road.answer({"SUMMARY: Confirm friday\nDRAFT:\nHel", "lo"});
  auto result = road.suggest();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["owner"], kOwner);
  EXPECT_EQ((*result)["draft"], "Hello");
  EXPECT_EQ((*result)["summary"], "Confirm friday");
  EXPECT_EQ((*result)["model"], "m1");
  EXPECT_EQ((*result)["origin"].get<std::string>().size(), 36u);
  EXPECT_EQ((*result)["saved"], false);  // no open reply thread for this peer
  auto requests = road.model.requests();
  ASSERT_EQ(requests.size(), 1u);
  auto body = json::parse_strict(requests[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["model"], "m1");
  EXPECT_NE((*body)["messages"][0]["content"].get<std::string>().find("are we still on for friday?"),
            std::string::npos);
  EXPECT_FALSE(road.t.app.state<ReplyDraftState>().current);
}

TEST(SuggestionRoad, RefusedAnswersOfTheLocalModel) {
  struct Case {
    const char* name;
    std::vector<std::string> events;
    std::string error;
  };
  const Case cases[] = {
      {"only reasoning", {FakeModelServer::content_event("<think>hmm</think>")},
       runtimes::local::kNoAnswerFromModelText},
      {"a tool call",
       {FakeModelServer::event({{"choices", {{{"delta", {{"tool_calls", {{{"id", "c1"}}}}}}}}}})},
       kToolDraftText},
  };
  for (const auto& c : cases) {
    Road road;
    auto events = c.events;
    events.push_back("data: [DONE]\n\n");
    road.model.stream(kChat, events, FakeModelServer::Framing::UntilClose);
    auto result = road.suggest();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

TEST(SuggestionRoad, TheLocalDeadlineEndsASilentServer) {
  Road road;
  road.model.stay_silent(kChat);
  auto result = road.suggest();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The local model timed out. Try a shorter question or a smaller model.");
}

TEST(SuggestionRoad, OneDraftAtATimeAndTheOwnersStop) {
  Road road;
  auto& state = road.t.app.state<ReplyDraftState>();
  ASSERT_TRUE(state.permits.try_lock());
  {
    SlotHold held(state);
    auto refused = road.suggest();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kSlotTakenText);
  }
  EXPECT_FALSE(reply_draft_cancel(road.t.app));

  road.model.stay_silent(kChat);
  state.limits.local = 20s;
  std::thread stopper([&] {
    while (!road.model.requests().size()) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(reply_draft_cancel(road.t.app));
    EXPECT_TRUE(reply_draft_cancel(road.t.app));
  });
  auto stopped = road.suggest();
  stopper.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), kStoppedText);
  EXPECT_FALSE(reply_draft_cancel(road.t.app));
}

TEST(SuggestionRoad, AnAccountSwitchStopsTheTurn) {
  Road road;
  road.model.stay_silent(kChat);
  road.t.app.state<ReplyDraftState>().limits.local = 20s;
  std::thread switcher([&] {
    while (!road.model.requests().size()) std::this_thread::sleep_for(10ms);
    road.t.app.state<ostrel_account::AccountState>().generation.fetch_add(1);
  });
  auto started = std::chrono::steady_clock::now();
  auto result = road.suggest();
  switcher.join();
  ASSERT_FALSE(result);
  // The account moved: the turn's own stop is reported, not "Stopped".
  EXPECT_NE(result.error(), kStoppedText);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

TEST(SuggestionRoad, ChecksBeforeAnythingIsRead) {
  struct Case {
    const char* name;
    Json extra;
    std::string error;
  };
  const Case cases[] = {
      {"unknown source", {{"source", "imessage"}}, kChooseSourceText},
      {"unknown runtime", {{"runtimeId", "gemini"}}, kChooseRuntimeText},
      {"bad model for codex", {{"runtimeId", "codex"}, {"model", "a b"}}, kChooseModelText},
      {"bad peer", {{"peer", ""}}, kChooseConversationText},
      {"source not readable", {{"source", "whatsapp"}}, kTurnOnAccessText},
      {"another owner", {{"expectedOwner", "someone-else"}}, "Ostrel account changed"},
  };
  for (const auto& c : cases) {
    Road road;
    auto result = road.suggest(c.extra);
    ASSERT_FALSE(result) << c.name;
    if (std::string(c.name) != "another owner") {
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
    EXPECT_EQ(road.reads.load(), 0) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::reply_drafts
