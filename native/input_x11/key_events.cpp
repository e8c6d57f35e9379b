#include "native/input_x11/key_events.h"

#include <X11/keysym.h>

#include "native/input_bridge.h"

namespace ostrel::computer_input::x11 {

namespace {

constexpr std::size_t kEventBytes = 32;
constexpr std::uint8_t kKeyPress = 2;
constexpr std::uint8_t kKeyRelease = 3;
constexpr std::size_t kTimeOffset = 4;
constexpr double kMillisecondsPerSecond = 1000.0;

struct ModifierKey {
  Modifier which;
  std::uint16_t code;
  std::uint64_t flag;
  std::uint64_t device_bit;
};

constexpr ModifierKey kModifierKeys[] = {
    {Modifier::LeftShift, kKeyLeftShift, kShiftFlag, kLeftShiftBit},
    {Modifier::RightShift, kKeyRightShift, kShiftFlag, kRightShiftBit},
    {Modifier::LeftControl, kKeyLeftControl, kControlFlag, kLeftControlBit},
    {Modifier::RightControl, kKeyRightControl, kControlFlag, kRightControlBit},
    {Modifier::LeftAlt, kKeyLeftOption, kOptionFlag, kLeftOptionBit},
    {Modifier::RightAlt, kKeyRightOption, kOptionFlag, kRightOptionBit},
    {Modifier::LeftSuper, kKeyLeftCommand, kCommandFlag, kLeftCommandBit},
    {Modifier::RightSuper, kKeyRightCommand, kCommandFlag, kRightCommandBit},
};

const ModifierKey* key_of(Modifier m) {
  for (const auto& k : kModifierKeys) {
    if (k.which == m) return &k;
  }
  return nullptr;
}

std::uint32_t bit_of(Modifier m) { return 1u << static_cast<unsigned>(m); }

}  // namespace

Modifier modifier_of_keysym(unsigned long keysym) {
  switch (keysym) {
    case XK_Shift_L: return Modifier::LeftShift;
    case XK_Shift_R: return Modifier::RightShift;
    case XK_Control_L: return Modifier::LeftControl;
    case XK_Control_R: return Modifier::RightControl;
    case XK_Alt_L: case XK_Meta_L: return Modifier::LeftAlt;
    case XK_Alt_R: case XK_Meta_R: case XK_ISO_Level3_Shift: return Modifier::RightAlt;
    case XK_Super_L: return Modifier::LeftSuper;
    case XK_Super_R: return Modifier::RightSuper;
    default: return Modifier::NoModifier;
  }
}

std::optional<KeyEvent> RecordReader::read(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < kEventBytes) return std::nullopt;
  const std::uint8_t type = data[0] & 0x7F;
  if (type != kKeyPress && type != kKeyRelease) return std::nullopt;
  const bool press = type == kKeyPress;
  // The record stream carries the server's own byte order, which for a
  // local server is this machine's.
  std::uint32_t time = 0;
  for (int i = 3; i >= 0; --i) time = (time << 8) | data[kTimeOffset + static_cast<std::size_t>(i)];
  KeyEvent event;
  event.timestamp = time / kMillisecondsPerSecond;

  const Modifier m = modifier_of_keysym(keysym_of_ ? keysym_of_(data[1]) : 0);
  if (m == Modifier::NoModifier) {
    if (!press) return std::nullopt;
    event.key_down = true;
  } else {
    if (press) {
      held_ |= bit_of(m);
    } else {
      if ((held_ & bit_of(m)) == 0) return std::nullopt;
      held_ &= ~bit_of(m);
    }
    event.key_code = key_of(m)->code;
  }
  for (const auto& k : kModifierKeys) {
    if ((held_ & bit_of(k.which)) != 0) event.flags |= k.flag | k.device_bit;
  }
  return event;
}

}  // namespace ostrel::computer_input::x11
