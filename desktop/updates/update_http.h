// The updater's own HTTP client: one blocking GET at a time, into memory.
//
// Only "https" addresses are fetched, and plain "http" only from this
// computer's loopback interface; redirects are followed to "https" only, so
// an address taken from the feed can never name a file or another protocol.
// Any status outside 200 to 299 is an error, and an answer longer than the
// request's limit is refused rather than cut off.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "core/bytes.h"

namespace ostrel::app_update {

struct Fetch {
  std::string url;
  std::string accept;      // the Accept header
  std::string user_agent;
  std::size_t limit = 0;   // the most answer bytes taken
};

std::expected<Bytes, std::string> fetch(const Fetch& request);

}  // namespace ostrel::app_update
