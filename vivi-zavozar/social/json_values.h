// Small value rules that the Instagram, LinkedIn, mirror and avatar stores
// share beside the worker's text rules: members, integers and bounded texts
// read out of opaque JSON objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace ostrel::worker::social {

// The value when it is a JSON integer that fits a signed 64-bit integer.
std::optional<std::int64_t> json_int64(const json::Json& value);

// `name` of `object` when `object` is a JSON object holding it, else null.
const json::Json& member(const json::Json& object, std::string_view name);

// A text of at most `max_bytes` bytes without a zero byte.
bool bounded_text(const json::Json& value, std::size_t max_bytes);

}  // namespace ostrel::worker::social
