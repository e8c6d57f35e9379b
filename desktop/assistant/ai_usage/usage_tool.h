// The agent's `get_ai_usage` tool: its definition, and its answer read from
// the usage store (per-runtime plan, windows and reset times, and token
// totals with list-price estimates grouped by day, model, runtime or
// project). It carries no prompts, no code and no account labels.
#pragma once

#include <expected>
#include <string>

#include "core/json.h"
#include "desktop/assistant/ai_usage/store.h"

namespace ostrel::ostrel_ai_usage {

inline constexpr std::size_t kMaxUsageRows = 60;

json::Json tool_definition();
std::expected<json::Json, std::string> tool_output(Store& store, const json::Json& arguments);

}  // namespace ostrel::ostrel_ai_usage
