// Key events of the X server's record stream, read as the input bridge
// reports them: each key press or release of the core protocol's wire
// format (the bytes the RECORD extension hands over) becomes one event in
// the bridge's numbering, the modifier keys by their side, with the flags
// word of the modifiers held after the event. The reader keeps which
// modifier keys are down across events; anything that is not a whole key
// event is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace ostrel::computer_input::x11 {

struct KeyEvent {
  std::uint16_t key_code = 0;  // a modifier's code; 0 for any other key
  std::uint64_t flags = 0;
  bool key_down = false;       // a key that is not a modifier was pressed
  double timestamp = 0;        // the server's time in seconds

  bool operator==(const KeyEvent&) const = default;
};

// Which modifier a key symbol is, if any.
enum class Modifier { NoModifier, LeftShift, RightShift, LeftControl, RightControl, LeftAlt, RightAlt, LeftSuper, RightSuper };
Modifier modifier_of_keysym(unsigned long keysym);

class RecordReader {
 public:
  // `keysym_of` names the key symbol of an X key code.
  explicit RecordReader(std::function<unsigned long(std::uint8_t keycode)> keysym_of)
      : keysym_of_(std::move(keysym_of)) {}

  // One record datum: the 32 bytes of a device event; none for anything
  // that is not a key press or release, or modifier releases of keys never
  // seen down.
  std::optional<KeyEvent> read(const std::uint8_t* data, std::size_t size);

 private:
  std::function<unsigned long(std::uint8_t)> keysym_of_;
  std::uint32_t held_ = 0;  // one bit per Modifier
};

}  // namespace ostrel::computer_input::x11
