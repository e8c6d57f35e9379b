// The hot keys the owner may choose and the modifier keys whose double tap
// starts Ostrel it, in the input bridge's numbering: key codes and hot-key
// modifier masks as the settings page names them (Command is the Super key
// and Option the Alt key on this computer), and the modifier flags word
// that monitored events carry, with each key's own device bit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::computer_input {

// Hot-key modifier masks.
inline constexpr std::uint32_t kCommandMask = 0x100;
inline constexpr std::uint32_t kShiftMask = 0x200;
inline constexpr std::uint32_t kOptionMask = 0x800;
inline constexpr std::uint32_t kControlMask = 0x1000;

// Key codes.
inline constexpr std::uint32_t kKeyD = 2;
inline constexpr std::uint32_t kKeyPeriod = 47;
inline constexpr std::uint32_t kKeySpace = 49;
inline constexpr std::uint32_t kKeyV = 9;

// Device-independent modifier bits of the flags word of a monitored event.
inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kOptionFlag = 0x80000;
inline constexpr std::uint64_t kCommandFlag = 0x100000;
inline constexpr std::uint64_t kModifierFlags = 0x1E0000;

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
    {"right_command", 54, 0x10, kCommandFlag},
    {"right_option", 61, 0x40, kOptionFlag},
    {"right_control", 62, 0x2000, kControlFlag},
    {"right_shift", 60, 0x4, kShiftFlag},
};

// The number of the trigger key named `text`.
std::optional<int> parse_trigger_key(std::string_view text);

}  // namespace ostrel::computer_input
