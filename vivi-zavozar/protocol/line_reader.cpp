#include "protocol/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace ostrel::worker {

namespace {
constexpr std::size_t kReadChunk = 256 * 1024;
}

LineStatus LineReader::next(SecretBytes& line) {
  line.clear();
  std::size_t scanned = 0;  // bytes past start_ known to hold no newline
  for (;;) {
    std::uint8_t* begin = buffer_.data() + start_;
    std::size_t pending = buffer_.size() - start_;
    const void* nl = pending > scanned ? std::memchr(begin + scanned, '\n', pending - scanned) : nullptr;
    if (nl != nullptr) {
      std::size_t length = static_cast<const std::uint8_t*>(nl) - begin + 1;
      if (length > max_bytes_) return discard(LineStatus::Invalid);
      line.append(begin, length);
      wipe(begin, length);
      start_ += length;
      if (start_ == buffer_.size()) {
        start_ = 0;
        buffer_.set_size(0);
      }
      return LineStatus::Line;
    }
    scanned = pending;
    if (pending > max_bytes_) return discard(LineStatus::Invalid);
    if (start_ > 0) {
      // Move the unfinished line to the front and wipe what is left of it
      // behind, so the next read can be a large one.
      std::size_t end = buffer_.size();
      std::memmove(buffer_.data(), begin, pending);
      std::size_t stale = std::max(start_, pending);
      wipe(buffer_.data() + stale, end - stale);
      start_ = 0;
      buffer_.set_size(pending);
    }
    // The capacity never passes max_bytes_ + 1, so no read brings in more of
    // a line than is needed to tell it is too long.
    if (buffer_.capacity() == pending) {
      buffer_.reserve(std::min(max_bytes_ + 1, std::max(kReadChunk, buffer_.capacity() * 2)));
    }
    ssize_t got = ::read(fd_, buffer_.data() + pending, buffer_.capacity() - pending);
    if (got < 0) {
      if (errno == EINTR) continue;
      return discard(LineStatus::ReadFailed);
    }
    if (got == 0) return discard(pending == 0 ? LineStatus::EndOfInput : LineStatus::Invalid);
    buffer_.set_size(pending + static_cast<std::size_t>(got));
  }
}

LineStatus LineReader::discard(LineStatus status) {
  wipe(buffer_.data() + start_, buffer_.size() - start_);
  start_ = 0;
  buffer_.set_size(0);
  return status;
}

}  // namespace ostrel::worker
