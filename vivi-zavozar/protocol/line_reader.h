// Reads the worker's input lines: the bytes up to and including a newline,
// at most kMaxLineBytes of them. Input arrives in large reads into one buffer
// kept for the reader's life; each line leaves it as an exact-size copy and
// its bytes in the buffer are wiped at once. Every buffer that held input is
// wiped over its whole capacity before it is released. An over-long line is
// detected without reading more than kMaxLineBytes + 1 bytes of it.
#pragma once

#include <cstddef>

#include "core/bytes.h"

namespace ostrel::worker {

inline constexpr std::size_t kMaxLineBytes = 8'388'608;

enum class LineStatus {
  Line,         // `line` holds the line with its newline
  EndOfInput,   // no byte was read
  Invalid,      // too long, or input ended inside a line
  ReadFailed,
};

class LineReader {
 public:
  explicit LineReader(int fd, std::size_t max_bytes = kMaxLineBytes) : fd_(fd), max_bytes_(max_bytes) {}
  LineStatus next(SecretBytes& line);

 private:
  // Drops whatever is buffered, wiping it, and gives `status`.
  LineStatus discard(LineStatus status);

  int fd_;
  std::size_t max_bytes_;
  SecretBytes buffer_;     // read but not yet handed out from start_ on
  std::size_t start_ = 0;  // bytes before it are handed out and wiped
};

}  // namespace ostrel::worker
