// The few Unicode rules that sign-in texts need: lossy UTF-8 decoding of
// bytes from a socket, and white space in the Unicode sense (the White_Space
// property) for splitting and trimming.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ostrel_account {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The pieces between runs of white space; empty pieces are dropped.
std::vector<std::string_view> split_white(std::string_view text);

// The text without leading and trailing white space.
std::string_view trim_white(std::string_view text);

}  // namespace ostrel::ostrel_account
