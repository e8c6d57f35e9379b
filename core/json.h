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

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::json {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxDepth = 128;

std::string dump(const Json& value);

// Appends the canonical form of `value` to `out`.
void dump_to(const Json& value, std::string& out);

// Writes JSON with object keys in the order the caller gives them, for the
// records whose sent or stored form keeps a declared order. Everything else
// is written as `dump` writes it (no white space, the same string escapes,
// numbers, and canonical nested values). It appends to the caller's text, so
// a text that holds a secret is wiped where the caller keeps it; strings are
// written straight from their bytes without a copy.
//
// The caller writes a well-formed sequence: inside an object, `key` before
// each value. Commas are placed by the writer.
class OrderedWriter {
 public:
  explicit OrderedWriter(std::string& out) : out_(out) {}

  OrderedWriter& begin_object();
  OrderedWriter& end_object();
  OrderedWriter& begin_array();
  OrderedWriter& end_array();
  OrderedWriter& key(std::string_view name);

  OrderedWriter& value(const Json& value);
  OrderedWriter& string(std::string_view text);
  OrderedWriter& integer(std::int64_t number);
  OrderedWriter& unsigned_integer(std::uint64_t number);
  OrderedWriter& null();

  // key(name) followed by the value.
  OrderedWriter& member(std::string_view name, const Json& v) { return key(name).value(v); }
  OrderedWriter& text_member(std::string_view name, std::string_view text) { return key(name).string(text); }
  OrderedWriter& integer_member(std::string_view name, std::int64_t number) { return key(name).integer(number); }

 private:
  OrderedWriter& open(char bracket);
  OrderedWriter& close(char bracket);
  void before_value();

  std::string& out_;
  // One entry per open object or array: whether it holds nothing yet.
  std::vector<bool> empty_;
  bool after_key_ = false;
};

// The reason is for tests and internal logs; callers never show it.
std::expected<Json, std::string> parse_strict(std::string_view text);

}  // namespace ostrel::json
