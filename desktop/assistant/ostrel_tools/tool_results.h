// The two result shapes of a tool call that the program's tool servers hand
// back to an agent runtime, as the Model Context Protocol's tools/call
// result object: a value written as one text item beside its structured
// form, or a refusal carried as a result with `isError`, never as a
// protocol error.
#pragma once

#include <string_view>

#include "core/json.h"

namespace ostrel::ostrel_tools {

// {"content": [{"type": "text", "text": <compact JSON of value>}],
//  "structuredContent": value}
json::Json text_result(const json::Json& value);

// {"content": [{"type": "text", "text": text}], "isError": true}
json::Json tool_error(std::string_view text);

}  // namespace ostrel::ostrel_tools
