// The photo index's session record as far as the Photos view needs it: the
// run generation that `stop` moves, so a run that was started ends at its
// next step, and the wake flag that a finished catalogue scan sets, on
// which the idle run waits. The run itself is not built yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ostrel::photos::index {

struct IndexSession {
  std::optional<std::string> owner;
  std::uint64_t owner_generation = 0;
  std::optional<std::pair<std::string, std::string>> active;
  std::optional<std::string> fallback_error;
  const char* phase = "";
  std::uint64_t generation = 0;
  bool running = false;
  bool user_paused = false;
};

inline std::atomic<bool> WOKEN{false};

// Runs `step` with the process's one session record locked.
template <typename F>
auto with(F step) {
  static std::mutex mutex;
  static IndexSession session;
  std::lock_guard guard(mutex);
  return step(session);
}

// Ends any run and forgets its owner, model choice, pause and fallback error.
void stop();

}  // namespace ostrel::photos::index
