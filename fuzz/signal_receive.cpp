// signal-cli's `receive` output: a batch either fails with one of its two
// texts or gives at most 500 events, each with a 64-digit id, a peer that
// is a phone number or a lower-case account id, a name of at most 160
// characters and a time inside the 30-day window.
#include <cstdint>

#include "core/uuid.h"
#include "desktop/sources/signal/recent_messages.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::int64_t now = 1'800'000'000;
  auto batch = signal::project(fuzz::text_of(data, size), now);
  if (!batch) {
    promise(batch.error() == signal::kBatchTooLargeText || batch.error() == signal::kUnsupportedReceiveText,
            "an unknown failure text");
    return 0;
  }
  promise(batch->events.size() <= signal::kMaxReceiveLines, "more events than lines");
  for (const auto& event : batch->events) {
    promise(event.id.size() == 64 && event.id.find_first_not_of("0123456789abcdef") == std::string::npos,
            "an id that is not a SHA-256");
    bool phone = event.peer.starts_with('+');
    bool account = event.peer.starts_with("signal:") && uuid::parse(event.peer.substr(7)) &&
                   uuid::hyphenated(*uuid::parse(event.peer.substr(7))) == event.peer.substr(7);
    promise(phone || account, "a peer that is neither a number nor an account id");
    std::size_t characters = 0;
    for (unsigned char c : event.name) characters += (c & 0xC0) != 0x80;
    promise(characters <= signal::kMaxNameCharacters, "a name over 160 characters");
    promise(event.at >= now - signal::kWindowSeconds && event.at <= now, "a time outside the window");
  }
  return 0;
}
