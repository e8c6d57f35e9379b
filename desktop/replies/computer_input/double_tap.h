// The double-tap tracker: recognises press, release, press, release of one
// trigger key held alone, each press at most 0.35 s long and the second
// press beginning at most 0.35 s after the first release, by the events' own
// times. Any typed key, another modifier, or a key held too long starts over;
// a third tap after a recognised double tap counts as a new first tap.
#pragma once

#include <cstdint>

#include "desktop/replies/computer_input/shortcuts.h"

namespace ostrel::computer_input {

inline constexpr double kTapSeconds = 0.35;

struct DoubleTap {
  bool down = false;
  double down_at = 0;
  bool first_tap = false;
  double released_at = 0;
  bool second_press = false;

  void reset() {
    down = false;
    first_tap = false;
    second_press = false;
  }
  // Feeds one monitored event; true when it completes a double tap.
  bool feed(const TriggerKey& key, std::uint16_t key_code, std::uint64_t flags, bool key_down, double timestamp);
};

}  // namespace ostrel::computer_input
