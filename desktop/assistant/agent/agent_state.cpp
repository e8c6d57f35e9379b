#include "desktop/assistant/agent/agent_state.h"

#include <thread>
#include <utility>

#include "desktop/assistant/agent/acp_sessions.h"
#include "desktop/assistant/agent/app_services.h"
#include "desktop/account/account_neighbours.h"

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
  std::shared_ptr<LiveSession> session;
  {
    auto held = co_await sessions->lock.lock();
    session = std::exchange(sessions->session, nullptr);
    if (session) session->client.begin_ending();
  }
  // Ends the runtime and its bridges, outside the lock.
  session.reset();
}

namespace {

// Takes the lock on this thread, waiting until `deadline` at the most.
bool take_before(app::AsyncLock& lock, std::chrono::steady_clock::time_point deadline) {
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

void end_turns_at_exit(const app::AppHandle& app, std::chrono::milliseconds wait) {
  auto* agent = app.try_state<AgentState>();
  if (agent == nullptr) return;
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (bool cancelled = false;;) {
    if (!take_before(agent->jobs_lock, deadline)) return;
    app::AsyncLock::Guard held(&agent->jobs_lock);
    if (agent->jobs.empty()) break;
    if (!cancelled) {
      for (auto& [run_id, job] : agent->jobs) job.cancelled->store(true);
      cancelled = true;
    }
    held.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto* sessions = app.try_state<AcpSessions>();
  if (sessions == nullptr || !take_before(sessions->lock, deadline)) return;
  std::shared_ptr<LiveSession> session;
  {
    app::AsyncLock::Guard held(&sessions->lock);
    session = std::exchange(sessions->session, nullptr);
    if (session) session->client.begin_ending();
  }
  // Ends the runtime and its bridges, outside the lock.
  session.reset();
}

void attach(const app::AppHandle& app) {
  app.state<AgentState>().services = app_services();
  // Sign-out holds the account lock while it calls this; the kept session's
  // lock may be held for a whole turn, so the wait happens on a task of its
  // own. The generation has moved already, so no turn of the old account is
  // live meanwhile.
  app.state<ostrel_account::AccountNeighbours>().cancel_agent_turns = [](const app::AppHandle& app) {
    app.runtime().spawn(cancel_all(app));
  };
}

}  // namespace ostrel::ostrel_agent
