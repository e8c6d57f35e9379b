#include "desktop/replies/computer_input/double_tap.h"

namespace ostrel::computer_input {

bool DoubleTap::feed(const TriggerKey& key, std::uint16_t key_code, std::uint64_t flags, bool key_down,
                     double timestamp) {
  if (key_down || key_code != key.key_code) {
    reset();
    return false;
  }
  const std::uint64_t held = flags & kModifierFlags;
  if ((flags & key.device_bit) != 0) {
    if (held != key.own_flag) {
      reset();
      return false;
    }
    second_press = first_tap && timestamp - released_at <= kTapSeconds;
    first_tap = false;
    down = true;
    down_at = timestamp;
    return false;
  }
  const bool was_down = down;
  down = false;
  if (!was_down || held != 0 || timestamp - down_at > kTapSeconds) {
    reset();
    return false;
  }
  if (second_press) {
    first_tap = false;
    second_press = false;
    return true;
  }
  first_tap = true;
  released_at = timestamp;
  return false;
}

}  // namespace ostrel::computer_input
