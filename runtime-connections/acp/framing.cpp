#include "runtime-connections/acp/framing.h"

#include <exception>

#include "runtime-connections/text_bytes.h"

namespace ostrel::runtimes::acp {

std::expected<json::Json, std::string_view> read_message(std::string_view line) {
  if (line.empty() || line.size() > kMaxLineBytes || line.back() != '\n') return std::unexpected(kUnreadableText);
  auto value = json::parse_strict(line);
  if (!value) return std::unexpected(kUnreadableText);
  return std::move(*value);
}

std::expected<std::string, std::string_view> message_line(const json::Json& message) {
  std::string line;
  try {
    line = json::dump(message);
  } catch (const std::exception&) {
    return std::unexpected(kUnpreparedText);
  }
  if (!valid_utf8(line)) return std::unexpected(kUnpreparedText);
  line.push_back('\n');
  return line;
}

}  // namespace ostrel::runtimes::acp
