#include "desktop/agent/agent_state.h"

#include <utility>

#include "desktop/sign_in/account_neighbours.h"

namespace ostrel::ostrel_agent {

void AgentControl::bind(std::string_view new_owner, std::uint64_t new_generation) {
  if (owner && *owner == new_owner && generation == new_generation) return;
  owner = std::string(new_owner);
  generation = new_generation;
  stopped = false;
}

boost::asio::awaitable<void> cancel_all(app::AppHandle app) {
  auto* agent = app.try_state<AgentState>();
  if (agent == nullptr) co_return;
  {
    auto held = co_await agent->jobs_lock.lock();
    for (auto& [run_id, job] : agent->jobs) job.cancelled->store(true);
  }
  auto* sessions = app.try_state<AcpSessions>();
  if (sessions == nullptr) co_return;
  std::shared_ptr<void> session;
  {
    auto held = co_await sessions->lock.lock();
    session = std::exchange(sessions->session, nullptr);
  }
  // Ends the runtime and its bridges, outside the lock.
  session.reset();
}

void attach(const app::AppHandle& app) {
  // Sign-out holds the account lock while it calls this; the kept session's
  // lock may be held for a whole turn, so the wait happens on a task of its
  // own. The generation has moved already, so no turn of the old account is
  // live meanwhile.
  app.state<ostrel_account::AccountNeighbours>().cancel_agent_turns = [](const app::AppHandle& app) {
    app.runtime().spawn(cancel_all(app));
  };
}

}  // namespace ostrel::ostrel_agent
