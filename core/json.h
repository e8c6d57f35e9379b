// JSON as every part of the system writes and reads it.
//
// `dump` writes the canonical compact form: no white space, object keys in
// ascending byte order at every depth, `"` and `\` escaped, \b \f \n \r \t as
// two-character escapes, other control characters as \u00xx (lower-case hex),
// everything else (non-ASCII included) unchanged, integers in decimal, other
// numbers in the shortest form that reads back to the same double, and
// non-finite numbers as null.
//
// `parse_strict` reads exactly one JSON value with optional surrounding white
// space. It refuses a key given twice in one object, anything after the value,
// a NUL byte, a leading byte-order mark, invalid UTF-8 and nesting past kMaxDepth.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel::json {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxDepth = 128;

std::string dump(const Json& value);

// Appends the canonical form of `value` to `out`.
void dump_to(const Json& value, std::string& out);

// The reason is for tests and internal logs; callers never show it.
std::expected<Json, std::string> parse_strict(std::string_view text);

}  // namespace ostrel::json
