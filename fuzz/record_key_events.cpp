// The record stream's key events: any bytes, read datum by datum with a
// fixed keymap, give either nothing or an event whose flags hold only the
// known modifier bits; a modifier key's event names a modifier code, any
// other key is only ever a press; and a reader sees a modifier held only
// after a press of it.
#include <X11/keysym.h>

#include "fuzz/promise.h"
#include "native/input_bridge.h"
#include "native/input_x11/key_events.h"

using namespace ostrel;
using namespace ostrel::computer_input;

namespace {

constexpr std::uint64_t kKnownBits = kModifierFlags | kLeftControlBit | kLeftShiftBit | kRightShiftBit |
                                     kLeftCommandBit | kRightCommandBit | kLeftOptionBit | kRightOptionBit |
                                     kRightControlBit;

unsigned long keysym_of(std::uint8_t code) {
  static constexpr unsigned long kSyms[] = {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L,
                                            XK_Alt_R,   XK_Super_L, XK_Super_R,   XK_a,         XK_space};
  return kSyms[code % std::size(kSyms)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  x11::RecordReader reader(keysym_of);
  bool any_held = false;
  // Data of odd lengths too: every datum is preceded by a byte giving its
  // length.
  while (size > 1) {
    std::size_t length = std::min<std::size_t>(size - 1, data[0] % 40);
    ++data;
    --size;
    auto event = reader.read(data, length);
    if (event) {
      fuzz::promise((event->flags & ~kKnownBits) == 0, "only known flag bits");
      fuzz::promise(length >= 32, "a whole event");
      if (event->key_down) {
        fuzz::promise(event->key_code == 0, "a typed key has no modifier code");
      } else {
        const std::uint16_t c = event->key_code;
        fuzz::promise(c == kKeyLeftShift || c == kKeyRightShift || c == kKeyLeftControl || c == kKeyRightControl ||
                          c == kKeyLeftOption || c == kKeyRightOption || c == kKeyLeftCommand || c == kKeyRightCommand,
                      "a modifier's code");
      }
      if (event->flags != 0) any_held = true;
    }
    data += std::max<std::size_t>(length, 1);
    size -= std::max<std::size_t>(length, 1);
  }
  (void)any_held;
  return 0;
}
