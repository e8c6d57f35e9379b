#include "desktop/assistant/agent/control_commands.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/ascii.h"
#include "desktop/account/owner_guard.h"
#include "desktop/assistant/agent/acp_sessions.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/browser_tools/browser_approvals.h"
#include "desktop/local_store/store_bridge.h"
#include "runtime-connections/loopback_http.h"

namespace ostrel::ostrel_agent {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

asio::awaitable<void> sleep_for(std::chrono::milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// The signed-in owner must be `expected_owner`; `signed_out` is the text
// when nobody is signed in.
asio::awaitable<std::expected<void, std::string>> check_owner(const app::AppHandle& app,
                                                              const std::string& expected_owner,
                                                              std::string_view signed_out) {
  auto status = co_await ostrel_account::ostrel_account_status(app);
  if (!status) co_return std::unexpected(std::move(status.error()));
  if (!*status) co_return refuse(signed_out);
  if ((*status)->sub != expected_owner) co_return refuse(ostrel_account::kAccountChangedText);
  co_return std::expected<void, std::string>();
}

bool owner_job(const AgentJob& job, std::string_view owner, std::uint64_t generation) {
  return job.owner == owner && job.generation == generation;
}

bool any_owner_job(const AgentState& agent, std::string_view owner, std::uint64_t generation) {
  return std::any_of(agent.jobs.begin(), agent.jobs.end(),
                     [&](const auto& entry) { return owner_job(entry.second, owner, generation); });
}

// Step 8: waits until the owner's turns have left the slot, then ends the
// kept session; `deadline` bounds every wait.
asio::awaitable<std::expected<void, std::string>> wind_down(const app::AppHandle& app, AgentState& agent,
                                                            const std::string& owner, std::uint64_t generation,
                                                            Clock::time_point deadline, ControlLimits limits) {
  auto moved = [&] { return ostrel_account::account_generation(app) != generation; };
  auto& sessions = app.state<AcpSessions>();
  for (;;) {
    if (Clock::now() >= deadline) co_return refuse(kStopNotConfirmedText);
    if (moved()) co_return refuse(ostrel_account::kAccountChangedText);
    bool waiting;
    {
      auto jobs = co_await agent.jobs_lock.lock();
      waiting = any_owner_job(agent, owner, generation);
    }
    if (!waiting) break;
    co_await sleep_for(limits.poll);
  }
  // The session lock is held for a whole runtime turn, possibly another
  // owner's: it is taken only while time remains.
  while (!sessions.lock.try_lock()) {
    if (Clock::now() >= deadline) co_return refuse(kStopNotConfirmedText);
    co_await sleep_for(limits.poll);
  }
  app::AsyncLock::Guard held(&sessions.lock);
  if (moved()) co_return refuse(ostrel_account::kAccountChangedText);
  std::shared_ptr<LiveSession> session = std::exchange(sessions.session, nullptr);
  // Marked before the lock is let go: a turn that takes it next asks for
  // its reads while this runtime stops.
  if (session) session->client.begin_ending();
  held.release();
  session.reset();
  co_return std::expected<void, std::string>();
}

bool valid_steer_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxSteerIdCharacters &&
         std::all_of(id.begin(), id.end(), [](char c) { return ascii_alnum(c) || c == '-'; });
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> control_ostrel_agent(app::AppHandle app, std::string expected_owner,
                                                                       std::string action, ControlLimits limits) {
  // 1. to 3.
  if (action != "start" && action != "stop" && action != "restart") co_return refuse(kUnsupportedControlText);
  std::uint64_t generation = ostrel_account::account_generation(app);
  if (auto owner = co_await check_owner(app, expected_owner, kSignInFirstText); !owner) co_return owner;

  // 4. to 6.
  auto& agent = app.state<AgentState>();
  auto control = co_await agent.control_lock.lock();
  if (ostrel_account::account_generation(app) != generation) co_return refuse(ostrel_account::kAccountChangedText);
  agent.control.bind(expected_owner, generation);
  agent.control.stopped = true;

  // 7.
  {
    auto jobs = co_await agent.jobs_lock.lock();
    for (auto& [run_id, job] : agent.jobs) {
      if (owner_job(job, expected_owner, generation)) job.cancelled->exchange(true);
    }
  }

  // 8. to 10. On failure the agent stays stopped.
  auto deadline = Clock::now() + limits.wind_down;
  auto wound = co_await wind_down(app, agent, expected_owner, generation, deadline, limits);
  if (!wound) co_return wound;
  agent.control.stopped = action == "stop";
  co_return std::expected<void, std::string>();
}

asio::awaitable<void> cancel_ostrel_turn(app::AppHandle app, std::string run_id) {
  auto& agent = app.state<AgentState>();
  auto jobs = co_await agent.jobs_lock.lock();
  if (auto found = agent.jobs.find(run_id); found != agent.jobs.end()) found->second.cancelled->exchange(true);
}

asio::awaitable<std::expected<std::string, std::string>> steer_ostrel_turn(app::AppHandle app,
                                                                           std::string expected_owner,
                                                                           std::string run_id, std::string steer_id,
                                                                           std::string text) {
  // 1. and 2.
  if (!valid_steer_id(steer_id)) co_return refuse(kSteerRefusedText);
  if (runtimes::local::trim_white_space(text).empty() || text.size() > kMaxSteerTextBytes) {
    co_return refuse(kShortenSteerText);
  }
  // 3. and 4.
  std::uint64_t generation = ostrel_account::account_generation(app);
  if (auto owner = co_await check_owner(app, expected_owner, kSignInFirstText); !owner) {
    co_return std::unexpected(std::move(owner.error()));
  }

  // 5. to 8.
  auto& agent = app.state<AgentState>();
  auto jobs = co_await agent.jobs_lock.lock();
  auto found = agent.jobs.find(run_id);
  if (found == agent.jobs.end()) co_return refuse(kTurnEndedText);
  AgentJob& job = found->second;
  if (!owner_job(job, expected_owner, generation) || ostrel_account::account_generation(app) != generation ||
      job.cancelled->load()) {
    co_return refuse(kTurnEndedText);
  }
  if (!job.steering->load()) co_return std::string("unsupported");
  if (job.steers_queued >= kMaxTurnSteers) co_return refuse(kSteerRefusedText);
  if (!job.steers.try_send({std::move(steer_id), std::move(text)})) co_return refuse(kSteerRefusedText);
  ++job.steers_queued;
  co_return std::string("sent");
}

asio::awaitable<std::expected<void, std::string>> answer_ostrel_permission(app::AppHandle app,
                                                                          std::string expected_owner,
                                                                          std::string run_id, std::string request_id,
                                                                          std::string option_id) {
  std::uint64_t generation = ostrel_account::account_generation(app);
  if (auto owner = co_await check_owner(app, expected_owner, ostrel_account::kSignInFirstText); !owner) {
    co_return std::unexpected(std::move(owner.error()));
  }
  auto& agent = app.state<AgentState>();
  auto jobs = co_await agent.jobs_lock.lock();
  auto found = agent.jobs.find(run_id);
  if (found == agent.jobs.end() || !owner_job(found->second, expected_owner, generation) ||
      ostrel_account::account_generation(app) != generation || found->second.cancelled->load()) {
    co_return refuse(kPermissionGoneText);
  }
  if (request_id.starts_with(browser_tools::kRequestIdPrefix)) {
    // Lock order: the running turns, then the open reviews.
    auto& approvals = app.state<browser_tools::BrowserApprovals>();
    auto open = co_await approvals.lock.lock();
    co_return browser_tools::resolve(approvals, request_id, expected_owner, generation, run_id, option_id);
  }
  OpenPermissions& open = *found->second.permissions;
  // An answer to a request that does not wait would wait in the turn for
  // the next request under that id, which the owner has not seen.
  if (!open.holds(request_id)) co_return refuse(kPermissionGoneText);
  if (auto offered = open.refused(request_id, option_id)) {
    // The turn keeps waiting for one of the options it offered.
    std::string names;
    for (const auto& offered_id : *offered) names += (names.empty() ? "" : ", ") + offered_id;
    co_return refuse(std::string(kOptionNotOfferedText) + names);
  }
  std::string answered = request_id;
  if (!found->second.decisions.try_send({std::move(request_id), std::move(option_id)})) {
    co_return refuse(kPermissionUndeliveredText);
  }
  open.answered(answered);
  co_return std::expected<void, std::string>();
}

asio::awaitable<std::expected<json::Json, std::string>> ostrel_agent_history(app::AppHandle app,
                                                                            std::string expected_owner) {
  // 1. and 2.
  std::uint64_t generation = ostrel_account::account_generation(app);
  if (auto owner = co_await check_owner(app, expected_owner, ostrel_account::kSignInFirstText); !owner) {
    co_return std::unexpected(std::move(owner.error()));
  }

  // 3. and 4. Both locks stay held across the worker request, so no turn
  // starts or ends between the choice of `recover` and the worker's update.
  auto& agent = app.state<AgentState>();
  auto control = co_await agent.control_lock.lock();
  if (ostrel_account::account_generation(app) != generation) co_return refuse(ostrel_account::kAccountChangedText);
  agent.control.bind(expected_owner, generation);
  auto jobs = co_await agent.jobs_lock.lock();
  std::optional<std::string> active;
  for (const auto& [run_id, job] : agent.jobs) {
    if (owner_job(job, expected_owner, generation)) active = run_id;
  }

  // 5. and 6.
  json::Json action = {{"command", "local_history"}, {"recover", !active.has_value()}};
  auto history = co_await local_store::request(app, generation, expected_owner, std::move(action));
  if (!history) co_return std::unexpected(std::move(history.error()));
  if (!history->is_object()) co_return refuse(local_store::kInvalidResponseText);
  (*history)["activeRun"] = active ? json::Json(*active) : json::Json(nullptr);
  (*history)["agentStopped"] = agent.control.stopped;
  co_return std::move(*history);
}

}  // namespace ostrel::ostrel_agent
