// The overnight pipeline's briefing turn on the scripted agent runtime: the
// turn's text, none when the runtime asked to use a tool, and the private
// folder removed either way.
#include "desktop/startup/overnight_pipeline_wiring.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "desktop/account/tests/account_fixture.h"
#include "desktop/replies/reply_drafts/runners.h"
#include "testing/acp_peer.h"
#include "testing/setup_skip.h"
#include "testing/temp_folder.h"

namespace ostrel::app {
namespace {

using json::Json;

TEST(OvernightPipelineWiring, TheBriefingIsTheTurnsTextUnlessItUsedATool) {
  if (!testing::AcpPeer::available()) OSTREL_SKIP_UNLESS_SET_UP() << "run scripts/setup for the peer";
  const Json tool_call = {{"permission",
                           {{"toolCall", {{"toolCallId", "t1"}, {"title", "Run"}, {"kind", "execute"}}},
                            {"options", Json::array({{{"kind", "reject_once"}, {"optionId", "no"}, {"name", "No"}}})}}},
                          {"sessionId", "s1"}};
  struct Case {
    const char* name;
    Json steps;
    std::optional<std::string> briefing;
  };
  const Case cases[] = {
      {"plain turn", Json::array({{{"chunk", "A calm day ahead."}}, {{"stop", "end_turn"}}}), "A calm day ahead."},
      {"tool call", Json::array({tool_call, {{"chunk", "Done."}}, {{"stop", "end_turn"}}}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AcpPeer peer;
    peer.scenario({{"session", {{"sessionId", "s1"}}}, {"turns", Json::array({c.steps})}});
    testing::TempFolder cache{"overnight-wiring-cache"};
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    ::setenv("PATH", peer.bin().c_str(), 1);
    ostrel_account::testing::AccountApp t;
    t.core->options.cache_dir = cache.path();
    overnight::pipeline::PipelineServices services;
    fill_pipeline_services(services);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto briefing = t.run(services.frontier_turn(t.app, overnight::pipeline::Frontier{"claude", std::nullopt},
                                                 "Write the briefing", cancel));
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(briefing, c.briefing);
    const auto folder = cache.path() / reply_drafts::kDraftFolderName;
    EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
  }
}

}  // namespace
}  // namespace ostrel::app
