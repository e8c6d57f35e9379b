// Turns registered in the agent state as the turn command registers them,
// for tests of the tools a running turn uses; the turn's channels stay open
// while the test holds them.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "desktop/account/tests/account_fixture.h"
#include "desktop/assistant/agent/agent_state.h"

namespace ostrel::browser_tools::testing {

struct RunningTurns {
  std::vector<channel::Receiver<runtimes::acp::Decision>> decisions;
  std::vector<channel::Receiver<runtimes::acp::Steer>> steers;

  // Registers a running turn and gives its stop flag.
  std::shared_ptr<std::atomic<bool>> add(ostrel_account::testing::AccountApp& t, const std::string& run,
                                         const std::string& owner, std::uint64_t generation = 0) {
    auto [decision_sender, decision_receiver] = channel::bounded<runtimes::acp::Decision>(1);
    auto [steer_sender, steer_receiver] = channel::bounded<runtimes::acp::Steer>(4);
    decisions.push_back(std::move(decision_receiver));
    steers.push_back(std::move(steer_receiver));
    ostrel_agent::AgentJob job{owner, std::make_shared<std::atomic<bool>>(false), std::move(decision_sender),
                               std::move(steer_sender)};
    job.generation = generation;
    auto flag = job.cancelled;
    t.run([](ostrel_agent::AgentState& agent, std::string run,
             ostrel_agent::AgentJob job) -> boost::asio::awaitable<void> {
      auto held = co_await agent.jobs_lock.lock();
      agent.jobs.emplace(std::move(run), std::move(job));
    }(t.app.state<ostrel_agent::AgentState>(), run, std::move(job)));
    return flag;
  }
};

// The payloads of the turn events sent so far.
inline std::vector<json::Json> turn_events(ostrel_account::testing::AccountApp& t) {
  std::vector<json::Json> out;
  for (const auto& e : t.shell.events()) {
    if (e.event == "ostrel-agent-turn") out.push_back(e.payload);
  }
  return out;
}

}  // namespace ostrel::browser_tools::testing
