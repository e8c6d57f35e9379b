// Case and class tests of ASCII letters and digits, for texts whose rules are
// ASCII-only (protocol keys, header names, handles, ids). Bytes outside ASCII
// are left as they are and are never letters or digits here.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace ostrel
