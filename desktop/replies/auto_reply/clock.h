// The one clock of automatic replies: the UTC second and the local minute
// of the day. Tests and the harness set a fixed reading; the program reads
// the system clock and time zone.
#pragma once

#include <cstdint>
#include <optional>

namespace ostrel::auto_reply {

struct Clock {
  std::int64_t now = 0;
  std::int64_t minute = 0;
};

Clock local_clock();
// A fixed reading from now on, or none for the system clock again.
void set_clock(std::optional<Clock> fixed);

}  // namespace ostrel::auto_reply
