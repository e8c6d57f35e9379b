// The turn event `ostrel-agent-turn`: everything the interface learns of a
// running turn (progress, answer text, permission requests, steering
// outcomes) and exactly one final event (`done`, `error` or
// `storage_error`) for every turn whose account did not change.
//
// `relay_update` turns each update of a prompt turn into one event while the
// turn is live (its account generation unchanged and its cancel flag clear),
// and records the steering messages the runtime took in the turn's slots,
// live or not. Sending an event never fails toward its caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "desktop/assistant/agent/turn_setup.h"
#include "desktop/app/app_handle.h"
#include "runtime-connections/acp/client.h"

namespace ostrel::ostrel_agent {

namespace phase {
inline constexpr char kContext[] = "context";
inline constexpr char kThinking[] = "thinking";
inline constexpr char kStatus[] = "status";
inline constexpr char kActivity[] = "activity";
inline constexpr char kText[] = "text";
inline constexpr char kPermission[] = "permission";
inline constexpr char kSteer[] = "steer";
inline constexpr char kDone[] = "done";
inline constexpr char kError[] = "error";
inline constexpr char kStorageError[] = "storage_error";
}  // namespace phase

inline constexpr char kWaitingForApprovalText[] = "Waiting for your approval";
inline constexpr char kWithdrawnApprovalText[] = "The assistant changed its request while it waited, so nothing was allowed";

struct TurnEvent {
  std::string run_id;
  std::string owner;
  std::string phase;
  std::string text;  // "" where the phase carries none
  std::optional<json::Json> permission;
  std::optional<json::Json> steer;   // built by `steer_event`
  std::optional<std::string> retry;  // only on a final `error`
};

// {"runId", "owner", "phase", "text"} and the optional members that are set.
json::Json to_json(const TurnEvent& event);

// Sends the event to every window; a failure to send is ignored.
void send_event(const app::AppHandle& app, const TurnEvent& event);

// Sends an event without `permission`, `steer` or `retry`.
void emit(const app::AppHandle& app, std::string_view run_id, std::string_view owner, std::string_view phase,
          std::string_view text);

// {"steerId", "outcome" ("injected", "rejected" or "timeout"), "offset"}.
json::Json steer_event(std::string_view steer_id, runtimes::acp::SteerOutcome outcome, std::uint64_t offset);

// Relays one update of the turn `setup` (see above); records injected steers
// in `slots`, once per steer id.
void relay_update(const TurnSetup& setup, TurnSlots& slots, const runtimes::acp::Update& update);

// The update callback for a prompt turn; both arguments outlive it.
std::function<void(runtimes::acp::Update)> update_relay(const TurnSetup& setup, TurnSlots& slots);

}  // namespace ostrel::ostrel_agent
