// The line protocol every supervised helper speaks on its standard output
// and input: one JSON object per line, at most 262,144 bytes without the line
// feed, each naming its `type`. This reader is the common first check of
// every later line; a helper kind's protocol then checks the fields of each
// type. It refuses rather than guesses: anything but one strict JSON object
// with a short lower-case `type` is a protocol error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::helper_supervisor {

inline constexpr std::size_t kMaxLineBytes = 262'144;
inline constexpr std::size_t kMaxTypeBytes = 32;

inline constexpr char kNotAnObject[] = "not_an_object";
inline constexpr char kBadType[] = "bad_type";
inline constexpr char kTooLong[] = "too_long";

// One line of a helper without its line feed, as a JSON object with a
// `type` of 1 to 32 characters from "a" to "z" and "_".
std::expected<json::Json, std::string> read_event(std::string_view line);

// The lines the supervisor itself writes, each with its line feed.
std::string stop_line();
std::string ack_line(std::uint64_t seq);

}  // namespace ostrel::helper_supervisor
