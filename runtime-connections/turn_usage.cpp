#include "runtime-connections/turn_usage.h"

#include <algorithm>

namespace ostrel::runtimes::usage {

namespace {

std::uint64_t count(const json::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  std::uint64_t value = 0;
  if (it->is_number_unsigned()) {
    value = it->get<std::uint64_t>();
  } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    value = static_cast<std::uint64_t>(it->get<std::int64_t>());
  } else {
    return 0;
  }
  return value < kCountLimit ? value : 0;
}

std::uint64_t nested_count(const json::Json& object, const char* outer, const char* key) {
  auto it = object.find(outer);
  if (it == object.end() || !it->is_object()) return 0;
  return count(*it, key);
}

}  // namespace

std::optional<TurnUsage> TurnUsage::from_openai(const json::Json& value) {
  if (!value.is_object()) return std::nullopt;
  std::uint64_t prompt = count(value, "prompt_tokens");
  std::uint64_t cached = std::min(nested_count(value, "prompt_tokens_details", "cached_tokens"), prompt);
  TurnUsage usage;
  usage.input = prompt - cached;
  usage.cached_read = cached;
  usage.output = count(value, "completion_tokens");
  usage.thought = nested_count(value, "completion_tokens_details", "reasoning_tokens");
  return usage;
}

std::optional<TurnUsage> TurnUsage::from_acp(const json::Json& value) {
  if (!value.is_object()) return std::nullopt;
  TurnUsage usage;
  usage.input = count(value, "inputTokens");
  usage.cached_read = count(value, "cachedReadTokens");
  usage.cached_write = count(value, "cachedWriteTokens");
  usage.output = count(value, "outputTokens");
  usage.thought = count(value, "thoughtTokens");
  return usage;
}

json::Json to_json(const TurnUsage& u) {
  return {{"input", u.input},
          {"cachedRead", u.cached_read},
          {"cachedWrite", u.cached_write},
          {"output", u.output},
          {"thought", u.thought}};
}

}  // namespace ostrel::runtimes::usage
