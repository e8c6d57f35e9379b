// The local model's tagged tool calls. Every call read stands in a closed
// <tool_call> block of its own, its name carries no white space at either
// end, and its parameters are a JSON value that writes and reads back the
// same.
#include <string>

#include "core/json.h"
#include "desktop/assistant/local_assistant/tool_calls.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  auto calls = local_assistant::parse_tool_calls(text);
  std::size_t blocks = 0;
  for (auto at = text.find("</tool_call>"); at != std::string_view::npos; at = text.find("</tool_call>", at + 1)) ++blocks;
  promise(calls.size() <= blocks, "more calls than closed blocks");
  for (const auto& call : calls) {
    promise(local_assistant::trim_unicode_space(call.name) == call.name, "a name with white space at an end");
    promise(text.find(call.name) != std::string_view::npos, "a name that is not in the answer");
    auto again = json::parse_strict(json::dump(call.parameters));
    promise(again && *again == call.parameters, "parameters that do not read back");
  }
  return 0;
}
