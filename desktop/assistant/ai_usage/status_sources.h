// The account and quota information the runtimes keep in their own files,
// turned into runtime statuses: Codex's rate-limit snapshots (met in its
// session logs), Claude Code's account cache in ".claude.json", and
// Cursor's subscription entries in its editor state database (opened
// read-only). They never fail: what cannot be read gives no status, or a
// status with a fixed state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "desktop/assistant/ai_usage/types.h"

namespace ostrel::ostrel_ai_usage {

namespace codex {
std::optional<AiRuntimeStatus> status_from_rate_limits(const json::Json& rate_limits, const std::string& observed_at);
}

namespace claude {
inline constexpr std::uintmax_t kMaxConfigBytes = 20'000'000;
std::optional<AiRuntimeStatus> account_status(const std::filesystem::path& config);
// The same over the file's text and its modification time.
std::optional<AiRuntimeStatus> account_status_of(std::string_view text, std::optional<Instant> modified);
}  // namespace claude

namespace cursor {
AiRuntimeStatus status(const std::filesystem::path& state_database, Instant now);
// The plan, label and state from the three stored values.
void apply_values(AiRuntimeStatus& status, const std::optional<std::string>& membership,
                  const std::optional<std::string>& subscription, const std::optional<std::string>& email);
}  // namespace cursor

}  // namespace ostrel::ostrel_ai_usage
