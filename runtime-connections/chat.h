// One-shot runs: one answer from the Claude Code or Codex command line with
// no tools at all. The CLI runs once in print mode with every tool, plug-in,
// hook, memory, project instruction and tool server switched off; it gets the
// whole prompt on standard input, its output is kept up to a limit, and the
// run stops at its time limit or the caller's cancellation, killing the CLI
// with everything it started. The answer is read from the CLI's JSON output.
//
// `run` blocks its thread until the run ends, polling; callers on the
// asynchronous runtime run it where blocking is allowed. Runs share nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "runtime-connections/search_paths.h"

namespace ostrel::runtimes::chat {

inline constexpr std::size_t kMaxPromptBytes = 512'000;
inline constexpr std::size_t kMaxOutputBytes = 2'000'000;
inline constexpr std::size_t kMaxModelBytes = 100;
inline constexpr std::chrono::milliseconds kPollInterval{25};

inline constexpr char kNoAdapterText[] = "This runtime has no Ostrel chat adapter yet";
inline constexpr char kInvalidModelText[] = "Invalid model name";
inline constexpr char kNotInstalledText[] = "Install the selected runtime first";
inline constexpr char kPromptSizeText[] = "Choose less context for this turn";
inline constexpr char kStartFailedText[] = "Could not start the selected runtime";
inline constexpr char kOutputUnavailableText[] = "Runtime output unavailable";
inline constexpr char kTimedOutText[] = "The runtime timed out. Try a shorter question.";
inline constexpr char kStatusUnavailableText[] = "Runtime status unavailable";
inline constexpr char kCouldNotFinishText[] = "The runtime could not finish. Check its sign-in, model access and quota.";
inline constexpr char kCancelledText[] = "Turn cancelled";
inline constexpr char kOutputLimitText[] = "Runtime output exceeded the limit";
inline constexpr char kInvalidResponseText[] = "Invalid runtime response";
inline constexpr char kRuntimeErrorText[] = "The runtime returned an error. Check its account and model access.";
inline constexpr char kToolsUnsupportedText[] = "This insight turn does not support runtime tools";
inline constexpr char kNoAnswerText[] = "The runtime returned no answer";
inline constexpr char kRateLimitedText[] =
    "Your assistant was rate-limited (HTTP 429). Wait before trying again. This request did not complete.";

struct RunOptions {
  std::filesystem::path cwd;                    // the CLI's working folder
  const std::atomic<bool>* cancel = nullptr;    // set by the caller to stop the run; only read here
  std::chrono::milliseconds timeout{180'000};   // the limit of the whole run
};

// Runs `prompt` once through the provider CLI of "claude" or "codex" found
// on the program's search list. Gives the answer, or one of the texts above.
std::expected<std::string, std::string> run(std::string_view runtime_id, std::string prompt,
                                            std::optional<std::string_view> model, const RunOptions& options);

// The same on a given search list: the CLI is looked for there, and the list
// joined with colons is the CLI's PATH.
std::expected<std::string, std::string> run_in(const Folders& folders, std::string_view runtime_id, std::string prompt,
                                               std::optional<std::string_view> model, const RunOptions& options);

// The CLI's argument list for the runtime, "--model" and the model added
// when one is given.
std::expected<std::vector<std::string>, std::string> arguments(std::string_view runtime_id,
                                                               std::optional<std::string_view> model);

// The answer in the CLI's output: JSON lines for "codex", one JSON value
// for every other runtime.
std::expected<std::string, std::string> parse_response(std::string_view runtime_id, std::string_view output);

// The providers' rate-limit answers, in any case and with blanks around
// them, give the rate-limit message.
std::optional<std::string> rate_limit_failure(std::string_view text);

// Kills the child's whole process group, then the child, and reaps it.
void terminate(process::Child& child);

// The CLI's environment: a fixed list of the program's own variables when
// set, PATH set to the search list, and no prompt history.
std::vector<std::string> environment(const Folders& folders);

}  // namespace ostrel::runtimes::chat
