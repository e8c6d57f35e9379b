// The agent-runtime back end of a turn: the turn runs on a runtime spoken to
// through the Agent Client Protocol, in the live session of the previous
// turn when that session can serve it, else in a new one.
//
// The turn checks the owner's hosted connectors, decides whether the live
// session may continue (same configuration, within its limits, and the
// conversation follows on from its last answer), starts a runtime otherwise,
// sends the whole prompt or only the continuation, relays the runtime's
// progress, lets the owner steer and answer permission requests, then
// answers leftover steers as rejected, records usage and the session's
// ledger, writes the turn's calendar receipts into the answer and keeps or
// drops the session. The `AcpSessions` lock is held from the session choice
// to the end, so one turn at a time uses the live session.
#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "desktop/assistant/agent/policy_texts.h"
#include "desktop/assistant/agent/prompt.h"
#include "desktop/assistant/agent/turn_setup.h"

namespace ostrel::ostrel_agent {

inline constexpr std::string_view kCheckingConnectorsText = "Checking your connectors";
inline constexpr std::string_view kConnectorsUncheckedText =
    "Could not check your connectors; continuing without them";
inline constexpr std::string_view kFreshSessionText =
    "Starting a fresh assistant session with a summary of earlier messages";
inline constexpr std::string_view kConnectingText = "Connecting to your assistant\u2026";
inline constexpr std::string_view kRuntimeThinkingText = "Thinking\u2026";
inline constexpr std::string_view kSummarizingText = "Summarizing earlier messages\u2026";
inline constexpr std::string_view kHomeUnavailableText = "Home folder unavailable";
inline constexpr std::string_view kAssistantUnavailableText = "Your assistant is unavailable";

// Runs the turn: `prompt` as built, `policy` composed up to the life-context
// block (its instructions are not yet in the prompt). The context is
// compacted and the hosted connectors block added here. Writes the usage
// slot and the retry hint of `slots`; the update relay records the steers.
boost::asio::awaitable<TurnResult> run_agent_turn(TurnSetup& setup, TurnSlots& slots, TurnPrompt prompt,
                                                  ComposedPolicy policy);

// After the runtime turn: clears the turn's steering flag under the jobs
// lock, so no steer gets in afterwards, and answers every steer still queued
// with a "steer" event whose outcome is "rejected" (while the account is
// unchanged).
boost::asio::awaitable<void> reject_leftover_steers(TurnSetup& setup);

}  // namespace ostrel::ostrel_agent
