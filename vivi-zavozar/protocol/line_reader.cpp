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
  // Start from what the previous read brought in beyond its line.
  SecretBytes pending = std::move(carry_);
  std::size_t scanned = 0;
  for (;;) {
    const auto* begin = pending.data();
    const void* nl = pending.size() > scanned ? std::memchr(begin + scanned, '\n', pending.size() - scanned) : nullptr;
    if (nl != nullptr) {
      std::size_t length = static_cast<const std::uint8_t*>(nl) - begin + 1;
      if (length > max_bytes_) return LineStatus::Invalid;
      if (length < pending.size()) carry_.append(begin + length, pending.size() - length);
      pending.resize(length);
      line = std::move(pending);
      return LineStatus::Line;
    }
    scanned = pending.size();
    if (pending.size() > max_bytes_) return LineStatus::Invalid;
    std::size_t want = std::min(kReadChunk, max_bytes_ + 1 - pending.size());
    if (pending.capacity() < pending.size() + want) {
      pending.reserve(std::min(max_bytes_ + 1, std::max(pending.capacity() * 2, pending.size() + want)));
    }
    ssize_t got = ::read(fd_, pending.data() + pending.size(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return LineStatus::ReadFailed;
    }
    if (got == 0) return pending.empty() ? LineStatus::EndOfInput : LineStatus::Invalid;
    pending.set_size(pending.size() + static_cast<std::size_t>(got));
  }
}

}  // namespace ostrel::worker
