// The owed-reply list, the auto-reply second check and the history summary
// on a signed-in owner with the real worker.
#include <gtest/gtest.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/source_access.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/replies/reply_drafts/history_summary.h"
#include "desktop/replies/reply_drafts/runners.h"
#include "desktop/replies/reply_drafts/second_check.h"
#include "desktop/replies/reply_drafts/suggestion.h"
#include "desktop/replies/reply_drafts/tracking.h"
#include "runtime-connections/local_chat.h"
#include "testing/acp_peer.h"
#include "testing/fake_account_service.h"
#include "testing/fake_model_server.h"
#include "testing/temp_folder.h"

namespace ostrel::reply_drafts {
namespace {

using json::Json;
using testing::FakeModelServer;
using namespace std::chrono_literals;

constexpr char kOwner[] = "owner-1";
constexpr char kAutomated[] = "phone:+6580000000";

struct Owner {
  ostrel::testing::FakeAccountService service;
  ostrel::testing::TempFolder data{"owed"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), local_store::testing::bin_dir()};

  Owner() {
    t.core->options.reply_service_number = kAutomated;
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                                 {"desktop.session"}, ostrel_account::now() + 3600));
    t.app.state<source_access::SourceAccess>().set_mode("messages", "read_only");
  }

  Json store(Json action) {
    auto result = t.run(local_store::request(t.app, ostrel_account::account_generation(t.app), kOwner, action));
    EXPECT_TRUE(result) << result.error();
    return result ? *result : Json();
  }
};

// Sixty spellings of the automated sender's number, each its own thread.
std::vector<std::string> automated_spellings() {
  std::vector<std::string> out;
  const std::string digits = "6580000000";
  for (unsigned mask = 0; out.size() < 60; ++mask) {
    std::string peer = "+";
    for (std::size_t i = 0; i < digits.size(); ++i) {
      peer += digits[i];
      if (i + 1 < digits.size() && (mask >> i) & 1) peer += ' ';
    }
    out.push_back(peer);
  }
  return out;
}

TEST(OwedListRoad, TheAutomatedSenderIsClosedFiftyAtATimeAndNeverListed) {
  Owner owner;
  const std::int64_t now = now_seconds();
  Json observations = Json::array();
  for (const auto& peer : automated_spellings()) {
    observations.push_back({{"peer", peer}, {"lastInboundAt", now - 7'200}});
  }
  observations.push_back({{"peer", "+6591234567"}, {"lastInboundAt", now - 7'200}});
  Json opened = owner.store({{"command", "observe_replies"}, {"source", "imessage"},
                             {"observations", observations}, {"now", now - 3'600}});
  ASSERT_EQ(opened["opened"], 61) << opened;

  auto listed = owner.t.run(reply_owed_list(owner.t.app, kOwner));
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ((*listed)["items"].size(), 1u) << *listed;
  EXPECT_EQ((*listed)["items"][0]["source"], "messages");
  EXPECT_EQ((*listed)["items"][0]["key"], "phone:+6591234567");

  Json remaining = owner.store({{"command", "reply_list"}, {"now", now_seconds()}});
  EXPECT_EQ(remaining["items"].size(), 11u);  // ten automated threads wait for the next list
  listed = owner.t.run(reply_owed_list(owner.t.app, kOwner));
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["items"].size(), 1u);
  EXPECT_EQ(owner.store({{"command", "reply_list"}, {"now", now_seconds()}})["items"].size(), 1u);

  owner.t.app.state<source_access::SourceAccess>().set_mode("messages", "off");
  listed = owner.t.run(reply_owed_list(owner.t.app, kOwner));
  ASSERT_TRUE(listed);
  EXPECT_TRUE((*listed)["items"].empty());
  EXPECT_EQ(owner.store({{"command", "reply_list"}, {"now", now_seconds()}})["items"].size(), 1u);  // not closed
}

TEST(SecondCheckRoad, ItsOwnStopEndsAStalledCheck) {
  Owner owner;
  FakeModelServer model;
  model.stay_silent("/v1/chat/completions");
  auto& state = owner.t.app.state<ReplyDraftState>();
  state.limits.second_check = 300ms;
  state.limits.local = 20s;
  // A draft holding the slot does not block the check.
  ASSERT_TRUE(state.permits.try_lock());
  SlotHold held(state);
  auto started = std::chrono::steady_clock::now();
  auto result = owner.t.run(auto_reply_check(owner.t.app, kOwner, ostrel_account::account_generation(owner.t.app),
                                             "local", std::string("m1"), model.address(), "check this"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kSecondCheckStoppedText);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  FakeModelServer answering;
  answering.stream("/v1/chat/completions",
                   {FakeModelServer::content_event("{\"factual_claim\":false}"), "data: [DONE]\n\n"},
                   FakeModelServer::Framing::UntilClose);
  state.limits.second_check = 20s;
  result = owner.t.run(auto_reply_check(owner.t.app, kOwner, ostrel_account::account_generation(owner.t.app), "local",
                                        std::string("m1"), answering.address(), "check this"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->text, "{\"factual_claim\":false}");

  owner.t.app.state<source_access::SourceAccess>().set_mode("messages", "off");
  result = owner.t.run(auto_reply_check(owner.t.app, kOwner, ostrel_account::account_generation(owner.t.app), "local",
                                        std::string("m1"), answering.address(), "check this"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kTurnOnAccessText);
}

TEST(HistorySummaryRoad, OnlyAPlainAnswerIsASummary) {
  Owner owner;
  ostrel::testing::TempFolder cache{"summary-cache"};
  owner.t.core->options.cache_dir = cache.path();
  std::atomic<bool> cancel{false};
  auto summarize = [&](chat_context::SummaryRequest request) {
    return owner.t.run(ostrel_agent::provider_summary(owner.t.app, request, "summarize", 5s, cancel));
  };

  FakeModelServer plain;
  plain.stream("/v1/chat/completions", {FakeModelServer::content_event("They planned lunch."), "data: [DONE]\n\n"},
               FakeModelServer::Framing::UntilClose);
  chat_context::SummaryRequest local;
  local.runtime = "local";
  local.local = ostrel_agent::LocalTarget{*runtimes::local::Endpoint::parse(plain.address()), "m1"};
  EXPECT_EQ(summarize(local), "They planned lunch.");

  FakeModelServer tool;
  tool.stream("/v1/chat/completions",
              {FakeModelServer::event({{"choices", {{{"delta", {{"content", "x"}, {"tool_calls", {{{"id", "c1"}}}}}}}}}}),
               "data: [DONE]\n\n"},
              FakeModelServer::Framing::UntilClose);
  local.local = ostrel_agent::LocalTarget{*runtimes::local::Endpoint::parse(tool.address()), "m1"};
  EXPECT_EQ(summarize(local), std::nullopt);

  auto& state = owner.t.app.state<ReplyDraftState>();
  state.adapter = [](std::string_view) -> Outcome<std::filesystem::path> {
    return std::unexpected(std::string("Install Claude Code first"));
  };
  chat_context::SummaryRequest runtime;
  runtime.runtime = "claude";
  EXPECT_EQ(summarize(runtime), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(cache.path() / "reply-drafts"));

  if (!ostrel::testing::AcpPeer::available()) GTEST_SKIP() << "run scripts/setup for the peer";
  ostrel::testing::AcpPeer peer;
  peer.scenario({{"sessionError", true}});
  state.adapter = [&peer](std::string_view) -> Outcome<std::filesystem::path> { return peer.program("other"); };
  runtime.runtime = "other";
  EXPECT_EQ(summarize(runtime), std::nullopt);
  ASSERT_TRUE(std::filesystem::exists(cache.path() / "reply-drafts"));
  EXPECT_TRUE(std::filesystem::is_empty(cache.path() / "reply-drafts"));
}

}  // namespace
}  // namespace ostrel::reply_drafts
