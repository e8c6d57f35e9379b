#include "core/unix_time.h"
#include "desktop/assistant/agent/turn_events.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <type_traits>
#include <variant>

#include <spdlog/spdlog.h>

#include "desktop/account/owner_guard.h"
#include "desktop/app/events.h"

namespace ostrel::ostrel_agent {

namespace {

using runtimes::acp::SteerOutcome;
using runtimes::acp::Update;
using runtimes::acp::TextUpdate;
using runtimes::acp::ActivityUpdate;
using runtimes::acp::StatusUpdate;
using runtimes::acp::PermissionUpdate;
using runtimes::acp::SteerUpdate;

void record_steer(TurnSlots& slots, const SteerUpdate& steer) {
  if (steer.outcome != SteerOutcome::Injected) return;
  bool known = std::any_of(slots.steers.begin(), slots.steers.end(),
                           [&](const TurnSteer& recorded) { return recorded.id == steer.id; });
  if (!known) slots.steers.push_back({steer.id, steer.text, steer.offset, unix_ms()});
}

}  // namespace

json::Json to_json(const TurnSteer& steer) {
  return {{"id", steer.id}, {"text", steer.text}, {"offset", steer.offset}, {"at", steer.at}};
}

json::Json to_json(const TurnEvent& event) {
  json::Json out = {{"runId", event.run_id}, {"owner", event.owner}, {"phase", event.phase}, {"text", event.text}};
  if (event.permission) out["permission"] = *event.permission;
  if (event.steer) out["steer"] = *event.steer;
  if (event.retry) out["retry"] = *event.retry;
  return out;
}

void send_event(const app::AppHandle& app, const TurnEvent& event) {
  try {
    app.emit(app::events::kAgentTurn, to_json(event));
  } catch (const std::exception& e) {
    spdlog::debug("a turn event was not sent: {}", e.what());
  }
}

void emit(const app::AppHandle& app, std::string_view run_id, std::string_view owner, std::string_view phase,
          std::string_view text) {
  send_event(app, {std::string(run_id), std::string(owner), std::string(phase), std::string(text)});
}

json::Json steer_event(std::string_view steer_id, SteerOutcome outcome, std::uint64_t offset) {
  return {{"steerId", steer_id}, {"outcome", runtimes::acp::to_string(outcome)}, {"offset", offset}};
}

void relay_update(const TurnSetup& setup, TurnSlots& slots, const Update& update) {
  if (const auto* steer = std::get_if<SteerUpdate>(&update)) record_steer(slots, *steer);
  if (ostrel_account::account_generation(setup.app) != setup.generation || setup.cancelled->load()) return;

  TurnEvent event{setup.run_id, setup.owner, "", ""};
  std::visit(
      [&](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, TextUpdate>) {
          event.phase = phase::kText;
          event.text = kind.text;
        } else if constexpr (std::is_same_v<Kind, ActivityUpdate>) {
          event.phase = phase::kActivity;
          event.text = kind.text;
        } else if constexpr (std::is_same_v<Kind, StatusUpdate>) {
          event.phase = phase::kStatus;
          event.text = kind.text;
        } else if constexpr (std::is_same_v<Kind, PermissionUpdate>) {
          event.phase = phase::kPermission;
          event.permission = kind.request;
          if (kind.request.value("withdrawn", false)) {
            // The card no longer waits: a later answer to it is refused.
            event.text = kWithdrawnApprovalText;
            if (setup.permissions) setup.permissions->answered(kind.request.value("requestId", std::string()));
          } else {
            event.text = kWaitingForApprovalText;
            if (setup.permissions) setup.permissions->asked(kind.request);
          }
        } else {
          event.phase = phase::kSteer;
          event.steer = steer_event(kind.id, kind.outcome, kind.offset);
        }
      },
      update);
  send_event(setup.app, event);
}

std::function<void(Update)> update_relay(const TurnSetup& setup, TurnSlots& slots) {
  return [&setup, &slots](Update update) { relay_update(setup, slots, update); };
}

}  // namespace ostrel::ostrel_agent
