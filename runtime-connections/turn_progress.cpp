#include "runtime-connections/turn_progress.h"

#include <exception>
#include <memory>

namespace ostrel::runtimes::local {

void emit(const EventSink& sink, const std::string& run_id, const std::string& owner, std::string_view phase,
          std::string_view text) {
  if (!sink) return;
  try {
    sink(kAgentTurnEvent, {{"owner", owner}, {"phase", phase}, {"runId", run_id}, {"text", text}});
  } catch (const std::exception&) {
    // Progress is a courtesy; the turn goes on without it.
  }
}

TextCallback turn_progress(EventSink sink, TurnIdentity turn) {
  PhaseSink phases = [sink = std::move(sink), run_id = turn.run_id, owner = turn.owner](std::string_view phase,
                                                                                        std::string_view text) {
    emit(sink, run_id, owner, phase, text);
  };
  return turn_progress(std::move(phases), turn.current_turn, turn.number, turn.cancelled);
}

TextCallback turn_progress(PhaseSink sink, const std::atomic<std::uint64_t>* current_turn, std::uint64_t number,
                           const std::atomic<bool>* cancelled) {
  auto started = std::make_shared<bool>(false);
  return [sink = std::move(sink), current_turn, number, cancelled, started](std::string_view piece) {
    if (current_turn->load() != number || cancelled->load()) return;
    if (!*started) {
      *started = true;
      sink("status", kWritingText);
    }
    sink("text", piece);
  };
}

}  // namespace ostrel::runtimes::local
