// What the Linear tool server posts to the Linear bridge: a request body
// {method, params} and the tool name of a write it asks the owner about. The
// first byte chooses the reader (0: request body, else: tool name), the rest
// is the input. An accepted body had a text method; an accepted tool name
// is short and made only of ASCII letters, digits and "_", so the review's
// "ostrel_linear_" name never passes 99 bytes.
#include <string>

#include "desktop/assistant/linear/bridge_call.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input = fuzz::text_of(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    auto call = linear::read_call(input);
    if (call) {
      auto again = linear::read_call(json::dump(json::Json{{"method", call->method}, {"params", call->params}}));
      promise(again && again->method == call->method && again->params == call->params,
              "an accepted request does not read back");
    }
    return 0;
  }
  if (linear::reviewable_tool(input)) {
    promise(input.size() + 14 <= 99, "a reviewable name makes a review tool name over 99 bytes");
    for (char c : input) {
      promise((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_',
              "a reviewable name with another character");
    }
  }
  return 0;
}
