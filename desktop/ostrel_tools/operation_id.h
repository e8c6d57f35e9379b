// The stable identity of a write: the same owner, run, tool and arguments
// always give the same 36-character id, in this program run and in any
// later one, so that a write saved before it was sent is recognised and
// replayed as the same operation rather than carried out twice.
//
// The id is the first 16 bytes of SHA-256 over the compact canonical JSON
// array [first, second, third, canonical arguments], written as 8-4-4-4-12
// lower-case hexadecimal digits. No version or variant bits are set.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::ostrel_tools {

// A copy of `value` whose objects, at every depth, list their members in
// ascending byte order of their keys; arrays keep their order.
json::Json canonical(const json::Json& value);

std::string operation_id(std::string_view first, std::string_view second, std::string_view third,
                         const json::Json& arguments);

// Whether `text` has the 8-4-4-4-12 lower-case hexadecimal form of an id.
bool operation_form(std::string_view text);

}  // namespace ostrel::ostrel_tools
