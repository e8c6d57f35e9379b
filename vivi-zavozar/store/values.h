// Shared rules of the store's values: what an identifier may be, the one
// byte form of every stored JSON text and its size limit, and identifiers
// derived from the store's secret key.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

inline constexpr std::size_t kMaxTokenBytes = 512;
inline constexpr std::size_t kMaxStoredJsonBytes = 4'194'304;

// The latest time the store's operations accept: 9999-12-31T23:59:59Z.
inline constexpr std::int64_t kMaxUnixTime = 253'402'300'799;

// A time given in a request, in whole Unix seconds, from 1 to kMaxUnixTime.
inline bool valid_time(std::int64_t seconds) { return seconds >= 1 && seconds <= kMaxUnixTime; }

// 1 to 512 bytes without a zero byte.
bool token(std::string_view text);

// The canonical compact text of `value`; InvalidPage above 4 MiB.
Result<std::string> encode(const json::Json& value);

// One JSON value, white space around it allowed; Storage when it does not parse.
Result<json::Json> decode(std::string_view text);

// HMAC-SHA-256 under `key` over the label and the inputs, each input
// preceded by one zero byte, as 64 lower-case hexadecimal digits.
std::string keyed_id(ByteView key, std::string_view label, std::initializer_list<std::string_view> inputs);

}  // namespace ostrel::worker
