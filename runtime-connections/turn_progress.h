// What an agent turn tells the interface while a local model writes its
// answer: the event `ostrel-agent-turn` with {"owner", "phase", "runId",
// "text"}. The turn reaches the interface through an `EventSink` (the
// program wires the application's event sending; tests record the events).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "runtime-connections/local_chat.h"

namespace ostrel::runtimes::local {

inline constexpr char kAgentTurnEvent[] = "ostrel-agent-turn";
inline constexpr char kWritingText[] = "Writing";

using EventSink = std::function<void(std::string_view event, const json::Json& payload)>;

// Sends one progress event; a failure to send is ignored.
void emit(const EventSink& sink, const std::string& run_id, const std::string& owner, std::string_view phase,
          std::string_view text);

// One turn as its progress reports name it, with what tells whether it still
// runs: the number of the turn that is current now, and the turn's own
// cancellation flag. Both outlive every callback made from this turn.
struct TurnIdentity {
  std::string run_id;
  std::string owner;
  std::uint64_t number = 0;
  const std::atomic<std::uint64_t>* current_turn = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
};

// The text callback of a turn's local chat: "status" "Writing" once before
// the first piece, then "text" with each piece; nothing once another turn is
// current or this one was cancelled.
TextCallback turn_progress(EventSink sink, TurnIdentity turn);

// Sends one progress event of a turn the sink already names: a phase and
// its text.
using PhaseSink = std::function<void(std::string_view phase, std::string_view text)>;

// The same callback for such a sink: `number` against `current_turn` and
// the cancellation flag decide whether the turn still runs.
TextCallback turn_progress(PhaseSink sink, const std::atomic<std::uint64_t>* current_turn, std::uint64_t number,
                           const std::atomic<bool>* cancelled);

}  // namespace ostrel::runtimes::local
