// The tool calls that a local model writes into its answer as fixed tags:
// <tool_call><tool_name>NAME</tool_name><parameters>JSON</parameters></tool_call>.
// The tags are found by plain text search (case-sensitive, no nesting, no
// escaping); the parameter block may stand before or after the name. A call
// without a name is skipped; unreadable parameters give an empty object; an
// unclosed call ends the reading.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel::local_assistant {

struct ToolCall {
  std::string name;
  json::Json parameters = json::Json::object();
};

struct ToolResult {
  bool success = false;
  std::optional<std::string> result;  // present on success
  std::optional<std::string> error;   // present on failure

  static ToolResult ok(std::string text) { return {true, std::move(text), std::nullopt}; }
  static ToolResult failed(std::string text) { return {false, std::nullopt, std::move(text)}; }
};

// The calls in the order they stand in `answer`; never fails.
std::vector<ToolCall> parse_tool_calls(std::string_view answer);

// `text` without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace ostrel::local_assistant
