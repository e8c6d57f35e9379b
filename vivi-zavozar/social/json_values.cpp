#include "social/json_values.h"

#include <limits>

namespace ostrel::worker::social {

std::optional<std::int64_t> json_int64(const json::Json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

const json::Json& member(const json::Json& object, std::string_view name) {
  static const json::Json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(name);
  return it == object.end() ? null_value : *it;
}

bool bounded_text(const json::Json& value, std::size_t max_bytes) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() <= max_bytes && text.find('\0') == std::string::npos;
}

}  // namespace ostrel::worker::social
