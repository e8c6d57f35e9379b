// The argument forms the `auto_reply` operations share. Arguments come in
// one JSON value; a key is read from it when it is an object, and a missing
// key reads as null. Every refusal is InvalidPage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "assistant/overnight/overnight_rules.h"
#include "store/error.h"

namespace ostrel::worker::auto_reply {

// The member `key` of `args`, or null.
json::Json arg(const json::Json& args, std::string_view key);

// A JSON string.
Result<std::string> text_arg(const json::Json& args, std::string_view key);

// A JSON integer that fits a signed 64-bit value; never a fraction or a
// floating value, even 1.0.
Result<std::int64_t> integer_arg(const json::Json& args, std::string_view key);
using overnight::json_integer;

// An integer from 1 to 253,402,300,799.
Result<std::int64_t> timestamp_arg(const json::Json& args, std::string_view key);

// A JSON boolean.
Result<bool> flag_arg(const json::Json& args, std::string_view key);

// Null or missing gives `fallback`; an integer within [low, high] is taken.
Result<std::int64_t> int_arg(const json::Json& args, std::string_view key, std::int64_t low, std::int64_t high,
                             std::int64_t fallback);

// Null or missing gives nothing; otherwise the shape YYYY-MM-DDTHH:MM,
// returned unchanged (the calendar is not checked).
Result<std::optional<std::string>> minute_arg(const json::Json& value);

// 36 bytes, each an ASCII hexadecimal digit of either case or "-".
bool item_id(std::string_view text);
// 64 ASCII hexadecimal digits of either case.
bool context_hash(std::string_view text);

}  // namespace ostrel::worker::auto_reply
