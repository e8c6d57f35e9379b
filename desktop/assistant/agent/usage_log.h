// The usage record of one turn (runtime, model, effort, mode, prompt sizes
// and the runtime's token counts) and the local usage log
// `chat-usage.jsonl`, one compact JSON line per completed turn.
//
// The record is stored with the turn by the worker, which allows texts of at
// most 120 bytes without control characters: the model and effort are cut
// to that on a character boundary, their control characters dropped. The log
// lives in the program's state folder (`$XDG_STATE_HOME/app.ostrel.desktop`,
// else `~/.local/state/app.ostrel.desktop`); a file over 2,000,000 bytes is
// moved aside to `chat-usage.1.jsonl` before the next line, so at most one
// older file exists. Writing the log never fails toward its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "runtime-connections/modes.h"
#include "runtime-connections/turn_usage.h"

namespace ostrel::ostrel_agent {

inline constexpr std::size_t kMaxUsageTextBytes = 120;
inline constexpr std::uintmax_t kMaxUsageLogBytes = 2'000'000;
inline constexpr char kUsageLogName[] = "chat-usage.jsonl";
inline constexpr char kOlderUsageLogName[] = "chat-usage.1.jsonl";

// Byte counts of the prompt's parts.
struct PromptBytes {
  std::uint64_t instructions = 0;
  std::uint64_t context = 0;
  std::uint64_t history = 0;
  std::uint64_t turn = 0;
};

// `text` made valid UTF-8, without characters below U+0020 or from U+007F to
// U+009F, cut to at most `max_bytes` without splitting a character.
std::string usage_text(std::string_view text, std::size_t max_bytes = kMaxUsageTextBytes);

// The record: {"runtime", "model" ("auto" without one), "effort" (null
// without one), "mode", "nextTurn", "reported", "promptBytes", "shape"} and,
// only with a usage, "input", "cachedRead", "cachedWrite", "output",
// "thought".
json::Json usage_record(std::string_view runtime, const std::optional<std::string>& model,
                        const std::optional<std::string>& effort, runtimes::ChatMode mode,
                        const std::optional<runtimes::usage::TurnUsage>& usage, const PromptBytes& bytes, bool next_turn,
                        const json::Json& shape);

// The folder of the usage log; nothing when neither XDG_STATE_HOME nor HOME
// names an absolute folder.
std::optional<std::filesystem::path> usage_log_folder();

// Appends the record with `runId` and `at` (milliseconds since the Unix
// epoch) to the log in `folder`, creating the folder when missing.
void append_usage(const std::filesystem::path& folder, std::string_view run_id, const json::Json& record);

// Appends to the log in `usage_log_folder`.
void log_usage(const app::AppHandle& app, std::string_view run_id, const json::Json& record);

}  // namespace ostrel::ostrel_agent
