// Counting and cutting the runtimes' texts by characters and UTF-16 code
// units. Texts are UTF-8; a byte that starts no valid sequence counts as one
// character, so nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::runtimes::acp {

// The first `limit` characters of `text`.
std::string first_chars(std::string_view text, std::size_t limit);

// `text` without Unicode white space at either end.
std::string_view trim(std::string_view text);

}  // namespace ostrel::runtimes::acp
