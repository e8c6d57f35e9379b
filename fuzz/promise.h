// What every fuzz target uses: the input as text (and line by line), and the
// check of a reader's promise, which stops the run (so AFL++ keeps the input)
// when the promise is broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

namespace ostrel::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Takes the next line of `input`, with its line feed when it has one.
inline std::string_view take_line(std::string_view& input) {
  auto end = input.find('\n');
  std::string_view line = input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
  input.remove_prefix(line.size());
  return line;
}

inline void promise(bool kept, const char* what, std::source_location at = std::source_location::current()) {
  if (kept) return;
  std::fprintf(stderr, "broken promise at %s:%u: %s\n", at.file_name(), static_cast<unsigned>(at.line()), what);
  std::abort();
}

}  // namespace ostrel::fuzz
