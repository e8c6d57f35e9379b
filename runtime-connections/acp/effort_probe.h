// The effort levels of every model a runtime offers, learnt by switching the
// live session to each model in turn and reading what the runtime then
// offers. Only runtimes that offer the model as a session setting can be
// probed; Cursor is never probed.
#pragma once

#include <atomic>
#include <chrono>

#include "runtime-connections/acp/client.h"

namespace ostrel::runtimes::acp {

struct ProbeLimits {
  // No model is switched to once this much has passed since the start.
  std::chrono::milliseconds budget{20'000};
  // One switch of the session's model.
  std::chrono::milliseconds call{10'000};
};

// Gives each model it reaches the effort levels and the default level the
// runtime offers with it. The first refused or unanswered switch ends the
// probe; later models keep no levels. The session goes back to the model it
// had before, when it is no longer on it. Never fails.
void probe_efforts(Client& client, const std::atomic<bool>& cancel, const ProbeLimits& limits = {});

}  // namespace ostrel::runtimes::acp
