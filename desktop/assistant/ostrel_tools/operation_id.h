// The identity of one tool operation: the same owner, run, tool name and
// arguments always give the same 36-character id, so that a request saved
// before it is sent is recognised when it comes again. The arguments are
// hashed in their canonical form (object keys in byte order at every
// depth), so member order never matters.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::ostrel_tools {

// A copy of `value` whose objects, at every depth, list their members in
// ascending byte order of their keys; arrays keep their order.
json::Json canonical(const json::Json& value);

// Whether `text` has the 8-4-4-4-12 lower-case hexadecimal form of an id.
bool operation_form(std::string_view text);

// The first 16 bytes of SHA-256 over the compact canonical JSON array
// [owner, run, tool, arguments], as 8-4-4-4-12 lower-case hex digits.
std::string operation_id(std::string_view owner, std::string_view run, std::string_view tool,
                         const json::Json& arguments);

}  // namespace ostrel::ostrel_tools
