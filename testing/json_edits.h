// Copies of a JSON object with one member set or removed, for tests that
// build a request's refused forms from its valid one.
#pragma once

#include <string>
#include <utility>

#include "core/json.h"

namespace ostrel::testing {

inline json::Json with(json::Json value, const std::string& key, json::Json member) {
  value[key] = std::move(member);
  return value;
}

inline json::Json without(json::Json value, const std::string& key) {
  value.erase(key);
  return value;
}

}  // namespace ostrel::testing
