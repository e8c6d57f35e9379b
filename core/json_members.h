// Reading members of JSON answers that may be missing or of another type:
// a missing member or a non-object reads as absent, never as an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::json {

inline const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The member's text, or null when it is missing or not text.
inline const std::string* text_of(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A copy of the member's text, or nothing when it is missing or not text.
inline std::optional<std::string> text_copy(const Json& object, std::string_view name) {
  const std::string* value = text_of(object, name);
  return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

inline Json copy_or_null(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value != nullptr ? *value : Json();
}

}  // namespace ostrel::json
