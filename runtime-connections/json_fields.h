// Reading one field of the runtimes' JSON, which may hold anything: a field
// of another type counts as absent.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"

namespace ostrel::runtimes {

// The text under `key` when `value` is an object and the field is a text.
inline std::optional<std::string> text_at(const json::Json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace ostrel::runtimes
