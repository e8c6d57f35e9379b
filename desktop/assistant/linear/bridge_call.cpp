#include "desktop/assistant/linear/bridge_call.h"

namespace ostrel::linear {

std::optional<BridgeCall> read_call(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto method = parsed->find("method");
  if (method == parsed->end() || !method->is_string()) return std::nullopt;
  auto params = parsed->find("params");
  return BridgeCall{method->get<std::string>(), params != parsed->end() ? *params : json::Json(nullptr)};
}

bool reviewable_tool(std::string_view name) {
  if (name.size() > kMaxReviewToolBytes) return false;
  for (char c : name) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '_') return false;
  }
  return true;
}

}  // namespace ostrel::linear
