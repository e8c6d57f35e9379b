// Typed reads of a decoded command's fields. The decoder has already checked
// every field's JSON type and range and put every field in the object, an
// absent optional one as null, so these reads only pick the value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::worker::fields {

inline const std::string& text(const json::Json& fields, const char* key) {
  return fields.at(key).get_ref<const std::string&>();
}

inline std::optional<std::string> optional_text(const json::Json& fields, const char* key) {
  const auto& value = fields.at(key);
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

inline std::int64_t integer(const json::Json& fields, const char* key) { return fields.at(key).get<std::int64_t>(); }

inline std::uint64_t unsigned_integer(const json::Json& fields, const char* key) {
  return fields.at(key).get<std::uint64_t>();
}

inline std::optional<std::int64_t> optional_integer(const json::Json& fields, const char* key) {
  const auto& value = fields.at(key);
  if (value.is_null()) return std::nullopt;
  return value.get<std::int64_t>();
}

// `key` of `object` when `object` is a JSON object holding it, else null: a
// read of the opaque `args` objects, whose keys the decoder has not checked.
inline json::Json member_or_null(const json::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? json::Json(nullptr) : *it;
}

}  // namespace ostrel::worker::fields
