// Rebuilding the owner's chat preferences and assistant name from untrusted
// JSON: only members that pass strict rules are kept, everything else is
// dropped or replaced by its default. Both functions return a new object,
// or nothing when the value is rejected as a whole; the input is never
// changed. Work per call is bounded: at most 64 effort entries are examined.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::ostrel_account {

inline constexpr std::size_t kMaxEffortEntries = 64;
inline constexpr std::size_t kMaxModelBytes = 120;
inline constexpr std::size_t kMaxEffortBytes = 24;

// {"efforts", "mode", "models", "runtime" (when valid), "updatedAt"}
std::optional<json::Json> sanitize_chat_preferences(const json::Json& value);
// {"name" (text or null), "updatedAt"}
std::optional<json::Json> sanitize_agent_name(const json::Json& value);

}  // namespace ostrel::ostrel_account

namespace ostrel::ostrel_agent {

inline constexpr std::size_t kMaxAgentNameCharacters = 32;

// Drops control and invisible formatting characters, joins the words with
// single spaces, keeps the first 32 characters and trims; an empty result or
// "Ostrel Bot" gives nothing.
std::optional<std::string> clean_agent_name(std::optional<std::string_view> name);

}  // namespace ostrel::ostrel_agent
