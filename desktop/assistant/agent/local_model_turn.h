// The back end of an agent turn that a local model server on this computer
// answers: the whole prompt goes as one user message to the server's
// OpenAI-style chat interface and the visible answer streams to the owner as
// it arrives ("Writing" once, then each new piece). Local turns have no
// tools: a reply that asks for one is refused whatever text came with it.
// The whole exchange has one time limit.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/assistant/agent/turn_watch.h"
#include "runtime-connections/local_chat.h"
#include "runtime-connections/modes.h"

namespace ostrel::ostrel_agent {

inline constexpr std::chrono::seconds kLocalTurnLimit{600};
inline constexpr char kLocalToolCallText[] =
    "The local model tried to call a tool. Local turns have no tools, so nothing ran.";
inline constexpr std::string_view kLocalThinkingStatus = "Thinking on this computer";
inline constexpr std::string_view kLocalSummarizingText = "Summarizing earlier messages on this computer…";
inline constexpr std::string_view kThinkingText = "Thinking…";

struct LocalTurn {
  runtimes::local::Endpoint endpoint;
  std::string model;
  runtimes::ChatMode requested;  // the mode the owner asked for
  runtimes::ChatMode effective;  // the mode the turn runs in
};

// The opening messages: the mode note when the requested mode differs from
// the effective one, the connection line with the server's address, and the
// thinking status.
void announce_local_turn(const LocalTurn& turn, const TurnEmit& emit);

// One exchange with the server for the finished prompt text. Gives the
// trimmed visible answer with the server's usage, or the failure text: the
// chat's own, "Turn cancelled" once the turn is cancelled, or the tool-call
// text.
boost::asio::awaitable<std::expected<runtimes::local::LocalReply, std::string>> local_answer(
    const LocalTurn& turn, std::string prompt, const TurnWatch& watch, TurnEmit emit,
    runtimes::local::Clock::duration limit = kLocalTurnLimit);

}  // namespace ostrel::ostrel_agent
