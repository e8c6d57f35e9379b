// Paths are bytes; the texts built from them (setup commands, launchers)
// are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::runtimes {

bool valid_utf8(std::string_view bytes);

// The bytes with each one that does not start a valid UTF-8 sequence
// replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace ostrel::runtimes
