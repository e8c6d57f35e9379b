#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop/replies/reply_drafts/runners.h"
#include "desktop/replies/reply_drafts/validation.h"
#include "testing/acp_peer.h"
#include "testing/setup_skip.h"
#include "testing/temp_folder.h"

namespace ostrel::reply_drafts {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;

#define SKIP_WITHOUT_PEER() \
  if (!testing::AcpPeer::available()) OSTREL_SKIP_UNLESS_SET_UP() << "run scripts/setup for the peer"

DraftLimits quick() {
  DraftLimits limits;
  limits.turn_idle = 3s;
  limits.turn_total = 20s;
  limits.client.channel = runtimes::acp::ChannelLimits{2000ms, 50ms};
  limits.client.request = 5s;
  limits.client.session_new = 5s;
  limits.client.settle_wait = 1s;
  return limits;
}

Json chunk(const char* text) { return {{"chunk", text}}; }
Json stop() { return {{"stop", "end_turn"}}; }

Json permission(Json call, Json options) {
  return {{"permission", {{"toolCall", std::move(call)}, {"options", std::move(options)}}}, {"sessionId", "s1"}};
}

Json answer_to_permission(const testing::AcpPeer& peer) {
  for (const auto& message : peer.received()) {
    if (!message.contains("method") && message.contains("result") && message["result"].is_object() &&
        message["result"].contains("outcome")) {
      return message["result"]["outcome"];
    }
  }
  return nullptr;
}

const Json kAllowOrReject = Json::array({{{"kind", "allow_once"}, {"optionId", "yes"}, {"name", "Allow"}},
                                         {{"kind", "reject_once"}, {"optionId", "no"}, {"name", "Reject"}}});
// A call of the program's own data tools, which the client would put to
// the owner.
const Json kBridgeCall = {{"toolCallId", "t1"},
                          {"title", "mcp.ostrel_data.log_event"},
                          {"rawInput", {{"server", "ostrel_data"}, {"tool", "log_event"}, {"arguments", Json::object()}}}};

TEST(FinishTurn, MarksToolUseAndRefusesPermissionsAtOnce) {
  SKIP_WITHOUT_PEER();
  struct Case {
    const char* name;
    Json steps;
    bool used_tool;
    Json permission_answer;
  };
  const Case cases[] = {
      {"a plain answer", Json::array({chunk("Hello"), stop()}), false, nullptr},
      {"a plan update, then the answer", Json::array({{{"plan", true}}, chunk("Hello"), stop()}), false, nullptr},
      {"a tool call",
       Json::array({{{"tool", {{"toolCallId", "t1"}, {"title", "Read notes"}, {"kind", "read"}, {"status", "pending"}}}},
                    chunk("Hello"), stop()}),
       true, nullptr},
      {"a request the client refuses itself",
       Json::array({permission({{"toolCallId", "t2"}, {"title", "ls"}, {"kind", "execute"}}, kAllowOrReject),
                    chunk("Hello"), stop()}),
       true, Json{{"outcome", "cancelled"}}},
      {"a request for the owner gets its reject option",
       Json::array({permission(kBridgeCall, kAllowOrReject), chunk("Hello"), stop()}), true,
       Json{{"optionId", "no"}, {"outcome", "selected"}}},
      {"a request for the owner without a reject option is cancelled",
       Json::array({permission(kBridgeCall, Json::array({{{"kind", "allow_once"}, {"optionId", "yes"}, {"name", "Allow"}}})),
                    chunk("Hello"), stop()}),
       true, Json{{"outcome", "cancelled"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AcpPeer peer;
    peer.scenario({{"session", {{"sessionId", "s1"}}}, {"turns", Json::array({c.steps})}});
    std::atomic<bool> cancel{false};
    auto reply = run_turn(peer.program("other"), "other", peer.dir(), "Question", cancel, std::nullopt, quick());
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->text, "Hello");
    EXPECT_EQ(reply->used_tool, c.used_tool);
    EXPECT_EQ(answer_to_permission(peer), c.permission_answer);
    if (c.used_tool) {
      EXPECT_EQ(validate_steered(*reply, {}, Steer{}).error(), kToolDraftText);
    }
  }
}

TEST(FinishTurn, ASilentRuntimeEndsWithTheIdleLimit) {
  SKIP_WITHOUT_PEER();
  testing::AcpPeer peer;
  peer.scenario({{"session", {{"sessionId", "s1"}}}, {"turns", Json::array({Json::array({{{"hang", true}}})})}});
  std::atomic<bool> cancel{false};
  DraftLimits limits = quick();
  limits.turn_idle = 1s;
  auto reply = run_turn(peer.program("other"), "other", peer.dir(), "Question", cancel, std::nullopt, limits);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), runtimes::acp::idle_message(1));
}

TEST(RunSmallTurn, PrefersTheSmallModelAndFallsBack) {
  SKIP_WITHOUT_PEER();
  auto session = [](std::vector<std::string> ids) {
    Json models = Json::array();
    for (const auto& id : ids) models.push_back({{"modelId", id}, {"name", id}});
    Json modes{{"availableModes", Json::array({{{"id", "read-only"}, {"name", "read-only"}}})},
               {"currentModeId", "read-only"}};
    return Json{{"sessionId", "s1"},
                {"models", {{"availableModels", models}, {"currentModelId", ids.front()}}},
                {"modes", modes}};
  };
  const Json turns = Json::array({Json::array({chunk("Hi"), stop()})});
  std::atomic<bool> cancel{false};
  {
    testing::AcpPeer peer;
    peer.scenario({{"session", session({"gpt-big", "gpt-mini"})}, {"turns", turns}});
    auto reply = run_small_turn(true, std::string("gpt-big"), peer.program("codex"), "codex", peer.dir(), "q", cancel,
                                quick());
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->model, "gpt-mini");
  }
  {
    testing::AcpPeer peer;
    peer.scenario({{"session", session({"gpt-big"})}, {"turns", turns}});
    auto reply = run_small_turn(true, std::nullopt, peer.program("codex"), "codex", peer.dir(), "q", cancel, quick());
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->model, std::nullopt);
    auto refused = run_small_turn(false, std::nullopt, peer.program("codex"), "codex", peer.dir(), "q", cancel, quick());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kNoSmallModelText);
  }
}

TEST(PrivateFolder, FreshOwnerOnlyFolders) {
  testing::TempFolder cache;
  auto first = private_folder_in(cache.path());
  auto second = private_folder_in(cache.path());
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path(), cache.path() / "reply-drafts");
  for (const auto& folder : {cache.path() / "reply-drafts", *first, *second}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  }
  EXPECT_EQ(private_folder_in(std::nullopt).error(), kNoCacheText);
  auto blocked = cache.path() / "file";
  std::ofstream(blocked) << "x";
  EXPECT_EQ(private_folder_in(blocked).error(), kPrepareText);
}

}  // namespace
}  // namespace ostrel::reply_drafts
