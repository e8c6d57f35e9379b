// What the agent turn tests share: a turn's cancel flag and account
// generation, a recorder of its progress events, and a way to run one
// coroutine to its end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "testing/run_task.h"
#include "desktop/assistant/agent/turn_watch.h"

namespace ostrel::ostrel_agent::testing {

struct Event {
  std::string phase;
  std::string text;
  bool operator==(const Event&) const = default;
  friend void PrintTo(const Event& event, std::ostream* out) { *out << event.phase << ": " << event.text; }
};

struct TurnState {
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::atomic<std::uint64_t> generation{7};
  std::mutex lock;
  std::vector<Event> events;

  TurnWatch watch() { return {cancel, &generation, 7}; }
  TurnEmit emit() {
    return [this](std::string_view phase, std::string_view text) {
      std::lock_guard hold(lock);
      events.push_back({std::string(phase), std::string(text)});
    };
  }
  std::vector<Event> seen() {
    std::lock_guard hold(lock);
    return events;
  }
};

using ostrel::testing::run;

}  // namespace ostrel::ostrel_agent::testing
