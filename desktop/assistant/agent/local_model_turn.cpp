#include "desktop/assistant/agent/local_model_turn.h"

#include <utility>
#include <vector>

#include "runtime-connections/turn_progress.h"

namespace ostrel::ostrel_agent {

namespace asio = boost::asio;
namespace local = runtimes::local;

void announce_local_turn(const LocalTurn& turn, const TurnEmit& emit) {
  if (turn.requested != turn.effective) {
    emit("activity", "Local models have no tools, so this " + std::string(turn.requested.text()) +
                         " request runs in Ask");
  }
  emit("activity", "Connecting to your local model on this computer (" + turn.endpoint.base + ")…");
  emit("status", kLocalThinkingStatus);
}

asio::awaitable<std::expected<local::LocalReply, std::string>> local_answer(const LocalTurn& turn, std::string prompt,
                                                                            const TurnWatch& watch, TurnEmit emit,
                                                                            local::Clock::duration limit) {
  // The relay stops once the account moves, as it stops once the turn is
  // cancelled: the generation stands for the turn's number.
  auto relay = local::turn_progress(local::PhaseSink(std::move(emit)), watch.generation, watch.captured,
                                    watch.cancel.get());
  std::vector<local::ChatMessage> messages{{"user", std::move(prompt)}};
  auto reply = co_await local::chat(turn.endpoint, turn.model, std::move(messages), limit, *watch.cancel,
                                    std::move(relay));
  if (watch.cancelled()) co_return std::unexpected(std::string(kTurnCancelledText));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (reply->tool_calls) co_return std::unexpected(std::string(kLocalToolCallText));
  co_return std::move(*reply);
}

}  // namespace ostrel::ostrel_agent
