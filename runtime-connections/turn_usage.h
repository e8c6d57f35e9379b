// The token count of one agent turn, read from what a model server or an
// agent-protocol runtime reports. A count is taken only when it is a JSON
// integer from 0 to below 2^40; anything else (missing, negative,
// fractional, text, or that large) counts as 0.
#pragma once

#include <cstdint>
#include <optional>

#include "core/json.h"

namespace ostrel::runtimes::usage {

inline constexpr std::uint64_t kCountLimit = 1ULL << 40;

struct TurnUsage {
  std::uint64_t input = 0;         // input tokens not served from a prompt cache
  std::uint64_t cached_read = 0;   // input tokens read from a prompt cache
  std::uint64_t cached_write = 0;  // input tokens written to a prompt cache
  std::uint64_t output = 0;
  std::uint64_t thought = 0;  // reasoning tokens

  // The "usage" object of an OpenAI-style answer; nothing when `value` is
  // not an object.
  static std::optional<TurnUsage> from_openai(const json::Json& value);
  // The usage object of the Agent Client Protocol; nothing when `value` is
  // not an object.
  static std::optional<TurnUsage> from_acp(const json::Json& value);

  bool operator==(const TurnUsage&) const = default;
};

// {"input", "cachedRead", "cachedWrite", "output", "thought"}, as a turn records it.
json::Json to_json(const TurnUsage& usage);

}  // namespace ostrel::runtimes::usage
