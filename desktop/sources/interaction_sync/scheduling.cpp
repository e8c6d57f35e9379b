#include "desktop/sources/interaction_sync/scheduling.h"

#include <algorithm>
#include <cmath>

#include "desktop/app/events.h"

namespace ostrel::interaction_sync {

using json::Json;

namespace {

constexpr Duration kQuiet{900};
constexpr Duration kMore{90};
constexpr Duration kFailureCap{14'400};
constexpr Duration kInstagramFailureFloor{1'800};
constexpr Duration kInstagramDone{21'600};
constexpr std::uint64_t kJitterSpan = 1801;

Duration at_least_floor(Duration wait) { return std::max(wait, kMinimumWait); }

}  // namespace

std::optional<LaneGuard> lane(InteractionSyncState& state, std::string_view owner, std::string_view source) {
  std::lock_guard hold(state.lanes_lock);
  std::erase_if(state.lanes, [](const auto& entry) { return entry.second.expired(); });
  auto key = std::make_pair(std::string(owner), std::string(source));
  std::shared_ptr<Lane> found;
  if (auto it = state.lanes.find(key); it != state.lanes.end()) found = it->second.lock();
  if (!found) {
    found = std::make_shared<Lane>();
    state.lanes[key] = found;
  }
  bool expected = false;
  if (!found->held.compare_exchange_strong(expected, true)) return std::nullopt;
  return LaneGuard(std::move(found));
}

std::optional<LaneGuard> lane(const app::AppHandle& app, std::string_view owner, std::string_view source) {
  return lane(app.state<InteractionSyncState>(), owner, source);
}

void store_status(InteractionSyncState& state, std::string_view owner, std::string_view source, Json status) {
  std::lock_guard hold(state.statuses_lock);
  if (!state.statuses || state.statuses->first != owner) state.statuses.emplace(std::string(owner), std::map<std::string, Json>{});
  state.statuses->second[std::string(source)] = std::move(status);
}

void publish(const app::AppHandle& app, std::string_view owner, std::string_view source, Json status) {
  store_status(app.state<InteractionSyncState>(), owner, source, std::move(status));
  try {
    app.emit(app::events::kInteractionSyncChanged, Json{{"owner", owner}, {"source", source}});
  } catch (...) {
    // A window that cannot be told reads the board on its next look.
  }
}

std::map<std::string, Json> statuses_of(InteractionSyncState& state, std::string_view owner) {
  std::lock_guard hold(state.statuses_lock);
  if (state.statuses && state.statuses->first == owner) return state.statuses->second;
  return {};
}

void request_force(InteractionSyncState& state, std::string_view owner, std::uint64_t generation, Clock::time_point now) {
  std::lock_guard hold(state.force_lock);
  state.force = ForceRequest{std::string(owner), generation, now};
}

bool force_pending(InteractionSyncState& state, std::string_view owner, std::uint64_t generation, bool consume,
                   Clock::time_point now) {
  std::lock_guard hold(state.force_lock);
  if (!state.force) return false;
  bool fresh = now - state.force->at < kForceFreshness;
  bool answer = fresh && state.force->owner == owner && state.force->generation == generation;
  if (consume || !fresh) state.force.reset();
  return answer;
}

void wake(const app::AppHandle& app) { app.state<InteractionSyncState>().wake.exchange(true); }

Json running_status() { return Json{{"state", "running"}}; }

Json idle_status(const SyncOutcome& outcome) {
  auto code = outcome_code(outcome);
  return Json{{"state", "idle"}, {"error", code ? Json(*code) : Json(nullptr)}};
}

Duration next_wait(const SyncOutcome& outcome, std::uint32_t failures) {
  if (auto* done = std::get_if<outcome::Done>(&outcome)) return done->more ? kMore : kQuiet;
  if (auto* deferred = std::get_if<outcome::Deferred>(&outcome)) return at_least_floor(deferred->wait);
  if (auto* paused = std::get_if<outcome::Paused>(&outcome)) return at_least_floor(paused->wait);
  if (auto* failed = std::get_if<outcome::Failed>(&outcome)) {
    if (failed->code == kNeedsConsent) return kQuiet;
    std::uint32_t step = std::min<std::uint32_t>(std::max<std::uint32_t>(failures, 1) - 1, 4);
    return std::min(kQuiet * double(1u << step), kFailureCap);
  }
  return kQuiet;
}

Duration wait_for(std::string_view source, const SyncOutcome& outcome, std::uint32_t failures, std::uint64_t random) {
  Duration base = next_wait(outcome, failures);
  if (source != "instagram") return base;
  double j = double(random % kJitterSpan);
  if (auto* done = std::get_if<outcome::Done>(&outcome); done && !done->more) return kInstagramDone + Duration(j);
  if (std::holds_alternative<outcome::Deferred>(outcome)) return base + Duration(j / 6.0);
  if (auto* failed = std::get_if<outcome::Failed>(&outcome)) {
    return failed->code == kNeedsConsent ? kQuiet : std::max(base, kInstagramFailureFloor);
  }
  return base;
}

Duration pass_end_wait(const DueTable& table, const std::vector<std::string>& enabled, Clock::time_point now) {
  std::optional<Clock::time_point> earliest;
  for (const auto& source : enabled) {
    auto it = table.find(source);
    if (it == table.end()) continue;
    if (!earliest || it->second.due < *earliest) earliest = it->second.due;
  }
  if (!earliest) return kEmptyTableWait;
  return std::max(Duration(*earliest - now), kMinimumWait);
}

}  // namespace ostrel::interaction_sync
