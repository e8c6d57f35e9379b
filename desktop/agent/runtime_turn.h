// The back end of an agent turn on a runtime spoken to through the Agent
// Client Protocol, with its tool bridges, hosted connectors, steering,
// permission answers and the live session kept between turns. Until that
// back end is part of this build, such a turn ends with a text that says so.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "desktop/agent/policy_texts.h"
#include "desktop/agent/prompt.h"
#include "desktop/agent/turn_setup.h"

namespace ostrel::ostrel_agent {

inline constexpr char kRuntimeTurnUnbuiltText[] = "Agent runtime turns are not available in this build yet";

// Runs the turn: `prompt` as built, `policy` composed up to the life-context
// block (its instructions are not yet in the prompt). Writes the usage slot
// and the retry hint of `slots`.
boost::asio::awaitable<TurnResult> run_agent_turn(TurnSetup& setup, TurnSlots& slots, TurnPrompt prompt,
                                                  ComposedPolicy policy);

}  // namespace ostrel::ostrel_agent
