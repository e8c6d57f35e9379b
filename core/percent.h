// Percent-encoded text as addresses and forms carry it.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::percent {

// The value of one hexadecimal digit in either case, or -1.
int hex_value(char c);

// Each "%" with two hexadecimal digits becomes its byte; a "%" without them
// stays as it is. In form encoding "+" also stands for a space.
enum class Plus { Kept, Space };
std::string decode(std::string_view text, Plus plus = Plus::Kept);

}  // namespace ostrel::percent
