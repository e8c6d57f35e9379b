// One run of the React preview compiler: Node.js with the compiler script
// as its only argument, the program's environment and working folder,
// standard error discarded. The input object {"source": text} is written
// whole, then the input is closed; the output is collected, capped at one
// byte beyond kMaxPreviewOutputBytes, until the compiler ends. The time
// limit counts from the moment the input has been written; a compiler still
// running then, or one whose output passes the cap, is killed. The exit
// status is not consulted.
//
// Blocking: callers on the runtime run it on the blocking pool.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::chat_artifacts {

inline constexpr std::chrono::seconds kCompileLimit{20};

enum class CompileFault {
  StartFailed,  // the program could not be started
  InputFailed,  // the compiler stopped reading before it had the whole input
  TimedOut,     // no end within the limit (also for input it never took)
  WaitFailed,   // reading its output or waiting for its end failed
};

// The collected standard output, for `compiled_script`.
std::expected<std::string, CompileFault> run_compiler(const std::filesystem::path& node,
                                                      const std::filesystem::path& compiler, std::string_view source,
                                                      std::chrono::milliseconds limit = kCompileLimit);

}  // namespace ostrel::chat_artifacts
