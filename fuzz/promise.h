// What every fuzz target uses: the input as text, and the check of a
// reader's promise, which stops the run (so AFL++ keeps the input) when the
// promise is broken.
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

inline void promise(bool kept, const char* what, std::source_location at = std::source_location::current()) {
  if (kept) return;
  std::fprintf(stderr, "broken promise at %s:%u: %s\n", at.file_name(), static_cast<unsigned>(at.line()), what);
  std::abort();
}

}  // namespace ostrel::fuzz
