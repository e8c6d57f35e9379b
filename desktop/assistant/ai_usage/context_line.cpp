#include "desktop/assistant/ai_usage/context_line.h"

#include "desktop/assistant/ai_usage/ai_usage_state.h"
#include "desktop/assistant/ai_usage/failover.h"
#include "desktop/assistant/ai_usage/usage_service.h"

namespace ostrel::ai_usage {

namespace {
constexpr std::size_t kNoteEvents = 5;
}  // namespace

std::string context_line(const app::AppHandle& app, std::string_view runtime) {
  auto* state = app.try_state<AiUsageState>();
  if (state == nullptr) return {};
  std::unique_lock guard(state->lock, std::try_to_lock);
  if (!guard.owns_lock() || state->broken || !state->store) return {};
  const std::string name = runtime_alias(std::string(runtime));
  try {
    const auto now = ostrel_ai_usage::now_utc();
    auto statuses = state->store->statuses(now);
    auto events = state->store->events(kNoteEvents);
    const std::string line = ostrel_ai_usage::failover::context_line(name, statuses, events, now);
    return line.empty() ? std::string() : "\n\n" + line;
  } catch (const std::exception&) {
    state->broken = true;
    return {};
  }
}

}  // namespace ostrel::ai_usage
