// The address book's lists as the tests read them: the JSON text a list
// function answers, parsed and released; nothing when it answered null.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

namespace ostrel::native_testing {

struct Free {
  void operator()(char* p) const { std::free(p); }
};

inline std::optional<nlohmann::json> list(char* text) {
  std::unique_ptr<char, Free> owned(text);
  if (!owned) return std::nullopt;
  return nlohmann::json::parse(owned.get());
}

}  // namespace ostrel::native_testing
