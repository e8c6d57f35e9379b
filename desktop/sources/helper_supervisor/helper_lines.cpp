#include "desktop/sources/helper_supervisor/helper_lines.h"

namespace ostrel::helper_supervisor {

namespace {

bool valid_type(const json::Json& type) {
  if (!type.is_string()) return false;
  const auto& text = type.get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxTypeBytes) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

}  // namespace

std::expected<json::Json, std::string> read_event(std::string_view line) {
  if (line.size() > kMaxLineBytes) return std::unexpected(std::string(kTooLong));
  auto value = json::parse_strict(line);
  if (!value || !value->is_object()) return std::unexpected(std::string(kNotAnObject));
  auto type = value->find("type");
  if (type == value->end() || !valid_type(*type)) return std::unexpected(std::string(kBadType));
  return std::move(*value);
}

std::string stop_line() { return "{\"type\":\"stop\"}\n"; }

std::string ack_line(std::uint64_t seq) { return "{\"type\":\"ack\",\"seq\":" + std::to_string(seq) + "}\n"; }

}  // namespace ostrel::helper_supervisor
