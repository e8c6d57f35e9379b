// The hot keys the owner may choose and the modifier keys whose double tap
// starts Ostrel it, in the input bridge's numbering (Command is the Super
// key and Option the Alt key on this computer).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "native/input_bridge.h"

namespace ostrel::computer_input {

struct Shortcut {
  std::string_view text;
  std::uint32_t key_code = 0;
  std::uint32_t modifiers = 0;

  // The shortcut whose text is exactly `text`.
  static std::optional<Shortcut> parse(std::string_view text);
  bool operator==(const Shortcut& other) const { return text == other.text; }
};

inline constexpr Shortcut kShortcuts[] = {
    {"option_space", kKeySpace, kOptionMask},
    {"control_option_space", kKeySpace, kControlMask | kOptionMask},
    {"command_shift_space", kKeySpace, kCommandMask | kShiftMask},
    {"control_option_d", kKeyD, kControlMask | kOptionMask},
    {"command_shift_period", kKeyPeriod, kCommandMask | kShiftMask},
};

struct TriggerKey {
  std::string_view text;
  std::uint16_t key_code = 0;
  std::uint64_t device_bit = 0;
  std::uint64_t own_flag = 0;
};

// Numbered 0 to 3 in this order.
inline constexpr TriggerKey kTriggerKeys[] = {
    {"right_command", kKeyRightCommand, kRightCommandBit, kCommandFlag},
    {"right_option", kKeyRightOption, kRightOptionBit, kOptionFlag},
    {"right_control", kKeyRightControl, kRightControlBit, kControlFlag},
    {"right_shift", kKeyRightShift, kRightShiftBit, kShiftFlag},
};

// The number of the trigger key named `text`.
std::optional<int> parse_trigger_key(std::string_view text);

}  // namespace ostrel::computer_input
