#include "desktop/assistant/artifacts/preview_compiler.h"

#include <algorithm>
#include <thread>

#include "core/json.h"
#include "core/process.h"
#include "desktop/assistant/artifacts/preview_output.h"

namespace ostrel::chat_artifacts {

namespace {

using process::Clock;

// How long one step of the exchange waits for the pipes before the clock
// is looked at again.
constexpr std::chrono::milliseconds kStep{100};
// How often a compiler whose output has ended is looked at until it ends.
constexpr std::chrono::milliseconds kExitPoll{5};

std::chrono::milliseconds step_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), kStep);
}

}  // namespace

std::expected<std::string, CompileFault> run_compiler(const std::filesystem::path& node,
                                                      const std::filesystem::path& compiler, std::string_view source,
                                                      std::chrono::milliseconds limit) {
  const std::string input = json::dump(json::Json{{"source", source}});
  auto child = process::Child::spawn({.argv = {node.string(), compiler.string()},
                                      .environment = process::current_environment(),
                                      .discard_stderr = true});
  if (!child) return std::unexpected(CompileFault::StartFailed);

  // Output is read while the input goes in, so a compiler that answers
  // early cannot block on a full pipe, and it is capped from the first byte.
  process::Exchange exchange{.input = input, .output = {}, .output_limit = kMaxPreviewOutputBytes + 1};
  const auto write_deadline = Clock::now() + limit;
  while (!exchange.input.empty()) {
    if (Clock::now() >= write_deadline) return std::unexpected(CompileFault::TimedOut);
    child->exchange(exchange, step_until(write_deadline));
    if (exchange.input_failed) return std::unexpected(CompileFault::InputFailed);
  }

  const auto deadline = Clock::now() + limit;
  while (child->exchanging()) {
    if (Clock::now() >= deadline) return std::unexpected(CompileFault::TimedOut);
    child->exchange(exchange, step_until(deadline));
  }
  if (exchange.output_failed) return std::unexpected(CompileFault::WaitFailed);
  // Past the cap the answer is refused whatever follows: the compiler is
  // not waited for.
  if (exchange.output.size() > kMaxPreviewOutputBytes) return std::string(exchange.output.text());
  // The output has ended; the compiler itself may still run.
  for (;;) {
    auto ended = child->try_wait();
    if (!ended) return std::unexpected(CompileFault::WaitFailed);
    if (*ended) break;
    if (Clock::now() >= deadline) return std::unexpected(CompileFault::TimedOut);
    std::this_thread::sleep_for(std::min(kExitPoll, step_until(deadline)));
  }
  return std::string(exchange.output.text());
}

}  // namespace ostrel::chat_artifacts
