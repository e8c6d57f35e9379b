// The live-turn check of the people tools.
#include "desktop/people/last_contact/turn_liveness.h"

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "desktop/account/account_state.h"
#include "desktop/assistant/agent/agent_state.h"
#include "testing/contacts_fixture.h"

namespace ostrel::last_contact {
namespace {

using json::Json;

TEST(PeopleSources, ATurnIsActiveOnlyWhileItIsTheLiveTurnOfTheSameAccount) {
  ostrel_contacts::testing::ContactsApp c;
  auto& agents = c.t.app.state<ostrel_agent::AgentState>();
  auto [decisions, decisions_in] = channel::bounded<runtimes::acp::Decision>(1);
  auto [steers, steers_in] = channel::bounded<runtimes::acp::Steer>(1);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  agents.jobs.emplace("run-1", ostrel_agent::AgentJob{"owner-1", cancelled, std::move(decisions), std::move(steers),
                                                      std::make_shared<std::atomic<bool>>(false),
                                                      ostrel_account::account_generation(c.t.app)});
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto check = [&](std::string owner, std::string run) {
    TurnContext turn{c.t.app, std::move(owner), std::move(run), stopped, ostrel_account::account_generation(c.t.app)};
    auto live = c.t.run(active(std::move(turn)));
    return live ? std::string("live") : live.error();
  };
  EXPECT_EQ(check("owner-1", "run-1"), "live");
  EXPECT_EQ(check("owner-2", "run-1"), kTurnCancelledText);
  EXPECT_EQ(check("owner-1", "run-2"), kTurnCancelledText);
  stopped->store(true);
  EXPECT_EQ(check("owner-1", "run-1"), kTurnCancelledText);
  stopped->store(false);
  cancelled->store(true);
  EXPECT_EQ(check("owner-1", "run-1"), kTurnCancelledText);
}

}  // namespace
}  // namespace ostrel::last_contact
