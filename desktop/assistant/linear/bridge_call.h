// What the Linear tool server sends the Linear bridge, read without trusting
// it: one request body, and the tool name of a write it asks the owner about.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::linear {

inline constexpr std::size_t kMaxReviewToolBytes = 69;

// One request body: {"method": text, "params": any}; an absent `params` is
// null. Nothing when the body is not exactly one JSON object with a text
// `method`.
struct BridgeCall {
  std::string method;
  json::Json params;
};
std::optional<BridgeCall> read_call(std::string_view body);

// The tool name a "review_write" asks about: a text of at most 69 bytes of
// ASCII letters, digits and "_" (the empty name passes).
bool reviewable_tool(std::string_view name);

}  // namespace ostrel::linear
