// Reading a JSON text in which one member holds a long list of byte values,
// such as a chunk of a saved video, without a JSON value per byte.
//
// `parse_strict_lifting_bytes` reads `text` exactly as `parse_strict` does
// and gives the same answer, except for the member at `path` (member names
// from the top object down, every level an object): when its value is an
// array of integers from 0 to 255 written as `dump` writes them ("[0,17,255]":
// no white space, sign, leading zero, fraction or exponent), it comes back as
// one binary value holding those bytes instead of an array of numbers. A
// value there written any other way is read as `parse_strict` reads it.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::json {

std::expected<Json, std::string> parse_strict_lifting_bytes(std::string_view text,
                                                            std::initializer_list<std::string_view> path);

}  // namespace ostrel::json
