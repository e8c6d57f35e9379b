#include "desktop/assistant/agent/turn_runner.h"

#include <exception>
#include <utility>

#include <spdlog/spdlog.h>

#include "desktop/account/owner_guard.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/agent/turn_events.h"
#include "desktop/assistant/agent/usage_log.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::ostrel_agent {

namespace {

// A task that throws has failed with a sentence of its own; the exception's
// text is never shown.
constexpr char kTurnFailedText[] = "The turn could not finish. Try again.";

boost::asio::awaitable<TurnResult> run_task(const TurnTask& task, TurnSetup& setup, TurnSlots& slots) {
  try {
    auto running = task(setup, slots);
    TurnResult result = co_await std::move(running);
    co_return result;
  } catch (const std::exception& e) {
    spdlog::warn("an agent turn task failed: {}", e.what());
  }
  co_return std::unexpected(std::string(kTurnFailedText));
}

bool account_unchanged(const TurnSetup& setup) {
  return ostrel_account::account_generation(setup.app) == setup.generation;
}

}  // namespace

json::Json finish_turn_action(const TurnSetup& setup, const TurnResult& result, const TurnSlots& slots) {
  json::Json steers = json::Json::array();
  for (const auto& steer : slots.steers) steers.push_back(to_json(steer));
  std::string state = result ? "done" : (setup.cancelled->load() ? "cancelled" : "error");
  return {
      {"command", "finish_turn"},
      {"run", setup.run_id},
      {"state", state},
      {"answer", result ? json::Json(*result) : json::Json(nullptr)},
      {"usage", slots.usage ? *slots.usage : json::Json(nullptr)},
      {"steers", std::move(steers)},
  };
}

boost::asio::awaitable<void> turn_runner(TurnSetup setup, TurnTask task) {
  // 1. and 2.
  TurnSlots slots;
  TurnResult result = co_await run_task(task, setup, slots);

  // 3. to 5. An account change means nothing is stored for this turn; the
  // worker's history recovery marks it interrupted later.
  bool save_failed = false;
  if (account_unchanged(setup)) {
    auto saved = co_await local_store::request(setup.app, setup.generation, setup.owner,
                                               finish_turn_action(setup, result, slots));
    if (!saved) {
      save_failed = true;
      result = std::unexpected(std::string(kSaveNotConfirmedText));
    }
  }

  // 6.
  if (slots.usage) log_usage(setup.app, setup.run_id, *slots.usage);

  // 7.
  {
    auto& agent = setup.app.state<AgentState>();
    auto held = co_await agent.jobs_lock.lock();
    agent.jobs.erase(setup.run_id);
  }

  // 8. and 9.
  if (!account_unchanged(setup)) co_return;
  if (result) {
    emit(setup.app, setup.run_id, setup.owner, phase::kDone, *result);
    co_return;
  }
  TurnEvent event{setup.run_id, setup.owner, save_failed ? phase::kStorageError : phase::kError, result.error()};
  if (!save_failed && !setup.cancelled->load()) event.retry = slots.retry;
  send_event(setup.app, event);
}

}  // namespace ostrel::ostrel_agent
