#include "desktop/people/last_contact/turn_liveness.h"

#include "desktop/account/owner_guard.h"
#include "desktop/assistant/agent/agent_state.h"

namespace ostrel::last_contact {

boost::asio::awaitable<std::expected<void, std::string>> active(TurnContext turn) {
  auto& agents = turn.app.state<ostrel_agent::AgentState>();
  auto held = co_await agents.jobs_lock.lock();
  const std::uint64_t now = ostrel_account::account_generation(turn.app);
  bool live = !(turn.bridge_stopped && turn.bridge_stopped->load()) && now == turn.generation;
  if (live) {
    auto job = agents.jobs.find(turn.run_id);
    live = job != agents.jobs.end() && job->second.owner == turn.owner && job->second.generation == now &&
           !job->second.cancelled->load();
  }
  if (!live) co_return std::unexpected(std::string(kTurnCancelledText));
  co_return std::expected<void, std::string>{};
}

}  // namespace ostrel::last_contact
