// The line framing of the Agent Client Protocol: one compact JSON value per
// line, ended by exactly one line feed, in both directions.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::runtimes::acp {

inline constexpr std::string_view kUnreadableText = "Your assistant sent an unreadable response";

// The longest line a runtime may send, its line feed included.
inline constexpr std::size_t kMaxLineBytes = 1'000'000;

// One line from the runtime as one JSON value. The line must end with its
// line feed and hold at most kMaxLineBytes bytes; white space around the
// value is allowed. Anything else, a blank line included, is unreadable.
std::expected<json::Json, std::string_view> read_message(std::string_view line);

inline constexpr std::string_view kUnpreparedText = "Could not prepare your message";

// The line that carries `message`: its canonical compact form (members in
// ascending order of their names) and one line feed. A message whose texts
// are not valid UTF-8 cannot be sent.
std::expected<std::string, std::string_view> message_line(const json::Json& message);

}  // namespace ostrel::runtimes::acp
