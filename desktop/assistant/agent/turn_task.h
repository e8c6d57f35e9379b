// The body of one accepted agent turn: it gathers the life context the owner
// selected, builds the prompt, has its instructions composed, and hands the
// turn to its back end (a local model server, a runtime's one-shot command
// line, or an agent runtime through the Agent Client Protocol), whose answer
// or failure text is the turn's result. Progress goes to the interface as
// turn events; the usage slot is written by the back ends that report usage.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "desktop/assistant/agent/policy_texts.h"
#include "desktop/assistant/agent/turn_setup.h"

namespace ostrel::ostrel_agent {

// What a turn of `owner` asks while its instructions are composed: whether
// the browser tools are ready, and whether the owner allowed Gmail in chat
// (the owner's stored mail grant; a grant that cannot be read is an error,
// which counts as not allowed).
PolicyServices policy_services(const app::AppHandle& app, std::string_view owner);

// The program's turn task (`TurnTask`).
boost::asio::awaitable<TurnResult> turn_task(TurnSetup& setup, TurnSlots& slots);

}  // namespace ostrel::ostrel_agent
