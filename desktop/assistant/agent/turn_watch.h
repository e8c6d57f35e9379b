// What every step of an agent turn uses to report progress and to see
// whether the turn still runs.
//
// A turn counts as cancelled once its cancel flag is set or the account
// generation has moved from the one captured when the turn was accepted;
// a cancelled turn ends with "Turn cancelled".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace ostrel::ostrel_agent {

inline constexpr char kTurnCancelledText[] = "Turn cancelled";

// Sends one progress event of this turn (its run id and owner are bound):
// a phase such as "context", "status" or "text" and its text.
using TurnEmit = std::function<void(std::string_view phase, std::string_view text)>;

struct TurnWatch {
  std::shared_ptr<std::atomic<bool>> cancel;             // the turn's own flag, shared with its job
  const std::atomic<std::uint64_t>* generation = nullptr;  // the account state's current generation
  std::uint64_t captured = 0;                            // the generation the turn was accepted under

  bool cancelled() const { return cancel->load() || generation->load() != captured; }
};

}  // namespace ostrel::ostrel_agent
