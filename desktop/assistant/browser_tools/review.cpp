#include "desktop/assistant/browser_tools/review.h"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/agent/turn_events.h"
#include "desktop/app/events.h"
#include "desktop/assistant/browser_tools/browser_approvals.h"

namespace ostrel::browser_tools {

namespace {

namespace asio = boost::asio;
using json::Json;


ReviewAnswer refuse(unsigned status) { return {status, false}; }

bool ostrel_review(const ReviewBody& body) { return body.tool.starts_with("ostrel_"); }

struct Turn {
  std::string run_id;
  std::shared_ptr<std::atomic<bool>> stop;
};

// Step 4: a running, unstopped turn of the owner and generation.
asio::awaitable<std::optional<Turn>> find_turn(const app::AppHandle& app, const std::string& owner,
                                               std::uint64_t generation, const std::optional<std::string>& run_id) {
  auto& agent = app.state<ostrel_agent::AgentState>();
  auto jobs = co_await agent.jobs_lock.lock();
  for (const auto& [id, job] : agent.jobs) {
    if (job.owner != owner || job.generation != generation || job.cancelled->load()) continue;
    if (run_id && *run_id != id) continue;
    co_return Turn{id, job.cancelled};
  }
  co_return std::nullopt;
}

// Step 8: the decision, when one was received. A decision that arrived as
// the cancellation or the time-out won is kept too: the owner was told it was
// taken.
asio::awaitable<std::optional<bool>> wait_for_decision(DecisionChannel& decision, const app::AppHandle& app,
                                                       std::uint64_t generation, const Turn& turn,
                                                       Deadline deadline, const ReviewLimits& limits) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timeout(executor, deadline);
  auto [order, receive_error, allowed, cancel_error, timeout_error] =
      co_await asio::experimental::make_parallel_group(
          decision.async_receive(asio::deferred),
          asio::co_spawn(executor, cancelled(app, generation, turn.stop, limits.poll), asio::deferred),
          timeout.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  (void)cancel_error;
  (void)timeout_error;
  if (receive_error) co_return std::nullopt;
  co_return allowed;
}

}  // namespace

BodyReader given_body(std::string body) {
  return [body = std::move(body)](std::size_t max_bytes, Deadline) -> asio::awaitable<std::optional<std::string>> {
    if (body.size() > max_bytes) co_return std::nullopt;
    co_return body;
  };
}

Json answer_body(bool allowed) { return Json{{"allowed", allowed}}; }

Json permission_event(std::string_view owner, std::string_view run_id, std::string_view request_id,
                      const ReviewBody& body) {
  bool ostrel = ostrel_review(body);
  std::string details;
  try {
    details = body.whole.dump(2);
  } catch (const std::exception&) {
    details.clear();
  }
  Json options = Json::array({Json{{"optionId", "allow"}, {"kind", "allow_once"}, {"name", "Allow once"}},
                              Json{{"optionId", "deny"}, {"kind", "reject_once"}, {"name", "Deny"}}});
  ostrel_agent::TurnEvent event{std::string(run_id), std::string(owner), ostrel_agent::phase::kPermission,
                                ostrel ? "Review Ostrel action" : "Review browser action"};
  event.permission = Json{{"requestId", std::string(request_id)},
                          {"title", ostrel ? "Allow this Ostrel action?" : "Allow this browser action?"},
                          {"details", std::move(details)},
                          {"options", std::move(options)}};
  return ostrel_agent::to_json(event);
}

asio::awaitable<void> cancelled(app::AppHandle app, std::uint64_t generation, std::shared_ptr<std::atomic<bool>> stop,
                                std::chrono::milliseconds poll) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  while (ostrel_account::account_generation(app) == generation && !stop->load()) {
    tick.expires_after(poll);
    boost::system::error_code ec;
    co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

asio::awaitable<ReviewAnswer> review(ReviewRequest request, app::AppHandle app, std::string owner,
                                     std::uint64_t generation, std::string token, ReviewLimits limits) {
  // 1. Gate.
  if (request.method != "POST" || !review_target(request.target) || !authorized(request.authorization, token) ||
      ostrel_account::account_generation(app) != generation) {
    co_return refuse(403);
  }
  // 2. and 3. Body and tool.
  if (!request.body) co_return refuse(400);
  auto bytes = co_await request.body(limits.max_body_bytes, std::chrono::steady_clock::now() + limits.body_wait);
  if (!bytes) co_return refuse(400);
  auto body = parse_review_body(*bytes);
  if (!body) co_return refuse(400);

  // 4. Turn.
  auto turn = co_await find_turn(app, owner, generation, body->run_id);
  if (!turn) co_return refuse(403);

  // 5. and 6. Request id and registration.
  auto id = uuid::random();
  if (!id) co_return refuse(403);
  std::string request_id = std::string(kRequestIdPrefix) + uuid::hyphenated(*id);
  auto decision = std::make_shared<DecisionChannel>(co_await asio::this_coro::executor, 1);
  auto& approvals = app.state<BrowserApprovals>();
  const Deadline deadline = std::chrono::steady_clock::now() + limits.decision_wait;
  {
    auto held = co_await approvals.lock.lock();
    if (approvals.open.size() >= kMaxOpenReviews) co_return refuse(429);
    approvals.open.emplace(request_id, Pending{owner, turn->run_id, generation, decision, deadline});
  }

  // 7. Ask.
  try {
    app.emit(app::events::kAgentTurn, permission_event(owner, turn->run_id, request_id, *body));
  } catch (const std::exception&) {
  }

  // 8. Wait.
  std::optional<bool> decided = co_await wait_for_decision(*decision, app, generation, *turn, deadline, limits);

  // 9. Clean up. Under the lock `resolve` holds, so that an answer it sent
  // after the wait ended is taken here, and one from now on finds no review.
  {
    auto held = co_await approvals.lock.lock();
    approvals.open.erase(request_id);
    if (!decided) {
      decision->try_receive([&decided](boost::system::error_code error, bool allowed) {
        if (!error) decided = allowed;
      });
    }
    decision.reset();
  }

  // 10. Answer.
  bool allowed = decided.value_or(false) && ostrel_account::account_generation(app) == generation &&
                 !turn->stop->load();
  co_return ReviewAnswer{200, allowed};
}

}  // namespace ostrel::browser_tools
