// The updater's own HTTP client: one blocking GET at a time, into memory.
//
// Only "https" addresses are fetched, and plain "http" only from this
// computer's loopback interface; redirects are followed to "https" only, so
// an address taken from the feed can never name a file or another protocol.
// Any status outside 200 to 299 is an error, and an answer longer than the
// request's limit is refused rather than cut off. A request ends at its
// total time limit, and as soon as its StopTest says the program ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "core/bytes.h"

namespace ostrel::app_update {

struct Fetch {
  std::string url;
  std::string accept;      // the Accept header
  std::string user_agent;
  std::size_t limit = 0;   // the most answer bytes taken
  std::chrono::seconds whole{30 * 60};  // the whole request, from sending to the answer's end
  std::function<bool()> stopped = [] { return false; };  // asked about once a second and as bytes arrive
};

std::expected<Bytes, std::string> fetch(const Fetch& request);

}  // namespace ostrel::app_update
