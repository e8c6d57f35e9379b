// The record stream's key events as the input bridge reports them: the side
// of each modifier, the flags of what is held after the event, typed keys,
// and data that is no key event.
#include "native/input_x11/key_events.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "native/input_bridge.h"

namespace ostrel::computer_input::x11 {
namespace {

const std::map<std::uint8_t, unsigned long> kKeys{
    {37, XK_Control_L}, {105, XK_Control_R}, {50, XK_Shift_L}, {134, XK_Super_R}, {38, XK_a}};

std::array<std::uint8_t, 32> wire(std::uint8_t type, std::uint8_t keycode, std::uint32_t milliseconds) {
  std::array<std::uint8_t, 32> bytes{};
  bytes[0] = type;
  bytes[1] = keycode;
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(milliseconds >> (8 * i));
  return bytes;
}

TEST(RecordReader, ReadsModifiersBySideWithWhatIsHeldAfterTheEvent) {
  RecordReader reader([](std::uint8_t code) {
    auto it = kKeys.find(code);
    return it == kKeys.end() ? 0ul : it->second;
  });
  auto read = [&](std::uint8_t type, std::uint8_t code, std::uint32_t ms) {
    auto bytes = wire(type, code, ms);
    return reader.read(bytes.data(), bytes.size());
  };
  EXPECT_EQ(read(2, 105, 1500), (KeyEvent{kKeyRightControl, kControlFlag | kRightControlBit, false, 1.5}));
  EXPECT_EQ(read(2, 50, 1600), (KeyEvent{kKeyLeftShift, kControlFlag | kRightControlBit | kShiftFlag | kLeftShiftBit,
                                         false, 1.6}));
  EXPECT_EQ(read(3, 50, 1700), (KeyEvent{kKeyLeftShift, kControlFlag | kRightControlBit, false, 1.7}));
  EXPECT_EQ(read(3, 105, 1800), (KeyEvent{kKeyRightControl, 0, false, 1.8}));
  EXPECT_EQ(read(2, 38, 1900), (KeyEvent{0, 0, true, 1.9}));
  EXPECT_EQ(read(3, 38, 2000), std::nullopt);         // a typed key's release
  EXPECT_EQ(read(3, 134, 2100), std::nullopt);        // a release never seen down
  EXPECT_EQ(read(4, 105, 2200), std::nullopt);        // a button press
  auto bytes = wire(2, 105, 0);
  EXPECT_EQ(reader.read(bytes.data(), 31), std::nullopt);
  EXPECT_EQ(reader.read(nullptr, 32), std::nullopt);
}

}  // namespace
}  // namespace ostrel::computer_input::x11
