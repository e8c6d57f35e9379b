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
  auto started = std::make_shared<bool>(false);
  return [sink = std::move(sink), turn = std::move(turn), started](std::string_view piece) {
    if (turn.current_turn->load() != turn.number || turn.cancelled->load()) return;
    if (!*started) {
      *started = true;
      emit(sink, turn.run_id, turn.owner, "status", kWritingText);
    }
    emit(sink, turn.run_id, turn.owner, "text", piece);
  };
}

}  // namespace ostrel::runtimes::local
