// The managed state of agent turns: the owner's agent control (whether the
// agent is stopped, and for whom) and the single turn slot, the table of
// running turns by run id; and the one agent-runtime session kept between
// turns.
//
// Lock order, always: `control_lock`, then `AcpSessions::lock`, then
// `jobs_lock`. The turn command and the control and history commands take
// `control_lock` and `jobs_lock` together; cancel and steer take `jobs_lock`
// alone, and only for a few steps. The turn slot never holds more than one
// job: the turn command admits a turn only while it is empty.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "core/bounded_channel.h"
#include "desktop/assistant/agent/open_permissions.h"
#include "desktop/assistant/agent/turn_services.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/async_lock.h"
#include "runtime-connections/acp/tool_calls.h"
#include "runtime-connections/acp/client.h"

namespace ostrel::ostrel_agent {

inline constexpr std::size_t kDecisionRoom = 1;  // undelivered permission answers
inline constexpr std::size_t kSteerRoom = 4;     // queued steering messages
// Steering messages one turn may queue in all; the store keeps at most this
// many with a turn, so a further one is refused before it reaches the runtime.
inline constexpr std::size_t kMaxTurnSteers = 10;

// Whom the agent control was last bound to, and whether the agent is stopped.
struct AgentControl {
  std::optional<std::string> owner;  // absent until the first bind
  std::uint64_t generation = 0;
  bool stopped = false;  // while true no turn starts

  // Leaves everything as it is when bound to this owner and generation
  // already; otherwise binds them and clears `stopped`, so a stop holds only
  // for the owner and account generation it was made under.
  void bind(std::string_view owner, std::uint64_t generation);
};

// One running turn. The flags are the same instances the turn task holds;
// the receiving ends of both channels are the turn task's.
struct AgentJob {
  std::string owner;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  channel::Sender<runtimes::acp::Decision> decisions;
  channel::Sender<runtimes::acp::Steer> steers;
  // Set by the turn task once the runtime accepts steering.
  std::shared_ptr<std::atomic<bool>> steering = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t generation = 0;
  std::size_t steers_queued = 0;  // counted under `jobs_lock`
  // The permission requests that wait for the owner; shared with the turn.
  std::shared_ptr<OpenPermissions> permissions = std::make_shared<OpenPermissions>();
};

struct AgentState {
  app::AsyncLock control_lock;
  AgentControl control;  // under `control_lock`
  app::AsyncLock jobs_lock;
  std::unordered_map<std::string, AgentJob> jobs;  // the turn slot, under `jobs_lock`
  // The number of the turn started last; a local chat reports progress only
  // while it still equals its own turn's number.
  std::atomic<std::uint64_t> current_turn{0};
  TurnServices services;  // wired at start, before any command runs
};

// The live session itself (acp_sessions.h).
struct LiveSession;

// The one live agent-runtime session kept between turns. Its lock is held
// for a whole agent-runtime turn. Dropping what `session` holds ends the
// runtime and its tool bridges.
struct AcpSessions {
  app::AsyncLock lock;
  std::shared_ptr<LiveSession> session;  // under `lock`; empty when none is kept
};

// Sets the cancelled flag of every running turn, then takes the kept session
// out (waiting for its lock) and ends it. Does nothing when the agent state
// is not registered; never fails.
boost::asio::awaitable<void> cancel_all(app::AppHandle app);

// At the program's exit, on the thread that ends it: sets the cancelled flag
// of every running turn, waits until they have left the slot (a runtime turn
// ends at its next look at the flag, and is stored as cancelled), then takes
// the kept session out and ends it with its runtime. Gives up waiting after
// `wait`. Does nothing when the agent state is not registered.
void end_turns_at_exit(const app::AppHandle& app,
                       std::chrono::milliseconds wait = std::chrono::milliseconds(5000));

// Fills the account layer's slot for ending agent turns at sign-out.
void attach(const app::AppHandle& app);

}  // namespace ostrel::ostrel_agent
