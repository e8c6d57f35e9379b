#include "desktop/startup/hand_over_lines.h"

#include "core/json.h"

namespace ostrel::app {

std::string encode_hand_over(const HandOver& request) {
  json::Json line = request.addresses.empty() ? json::Json{{"reopen", true}}
                                              : json::Json{{"addresses", request.addresses}};
  return json::dump(line) + "\n";
}

std::optional<HandOver> decode_hand_over(std::string_view line) {
  auto value = json::parse_strict(line);
  if (!value || !value->is_object()) return std::nullopt;
  HandOver request;
  if (auto it = value->find("addresses"); it != value->end()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& a : *it) {
      if (!a.is_string()) return std::nullopt;
      request.addresses.push_back(a.get<std::string>());
    }
    return request;
  }
  // Only a true that is a boolean asks for a reopen: any other value is no
  // request, never an error thrown while it is read.
  if (auto it = value->find("reopen"); it != value->end() && it->is_boolean() && it->get<bool>()) return request;
  return std::nullopt;
}

}  // namespace ostrel::app
