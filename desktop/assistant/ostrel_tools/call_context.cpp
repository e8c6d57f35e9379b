#include "desktop/assistant/ostrel_tools/call_context.h"

#include <algorithm>

#include "desktop/account/owner_guard.h"
#include "desktop/assistant/agent/agent_state.h"

namespace ostrel::ostrel_tools {

void RunReceipts::append(const std::string& run, json::Json receipt) {
  std::lock_guard held(lock);
  runs[run].push_back(std::move(receipt));
}

std::vector<json::Json> RunReceipts::of(std::string_view run) const {
  std::lock_guard held(lock);
  auto found = runs.find(run);
  return found == runs.end() ? std::vector<json::Json>{} : found->second;
}

void RunReceipts::keep_only(std::string_view run) {
  std::lock_guard held(lock);
  std::erase_if(runs, [run](const auto& entry) { return entry.first != run; });
  std::erase_if(open_edits, [run](const auto& entry) { return entry.first != run; });
}

boost::asio::awaitable<std::shared_ptr<const std::atomic<bool>>> running_turn(app::AppHandle app, std::string owner,
                                                                              std::string run,
                                                                              std::uint64_t generation) {
  auto* agents = app.try_state<ostrel_agent::AgentState>();
  if (agents == nullptr) co_return nullptr;
  auto held = co_await agents->jobs_lock.lock();
  auto job = agents->jobs.find(run);
  if (job == agents->jobs.end() || job->second.owner != owner || job->second.generation != generation ||
      job->second.cancelled->load()) {
    co_return nullptr;
  }
  co_return job->second.cancelled;
}

boost::asio::awaitable<bool> live_turn(app::AppHandle app, std::string owner, std::string run,
                                       std::uint64_t generation, std::shared_ptr<const std::atomic<bool>> stop) {
  if (stop && stop->load()) co_return false;
  if (ostrel_account::account_generation(app) != generation) co_return false;
  co_return co_await running_turn(std::move(app), std::move(owner), std::move(run), generation) != nullptr;
}

bool turn_live(const LocalCallContext& call) {
  if (call.stop && call.stop->load()) return false;
  return ostrel_account::account_generation(call.app) == call.generation;
}

boost::asio::awaitable<bool> turn_active(const LocalCallContext& call) {
  if (!turn_live(call) || !call.active) co_return false;
  co_return co_await call.active();
}

}  // namespace ostrel::ostrel_tools
