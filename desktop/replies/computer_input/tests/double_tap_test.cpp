// The double tap of a right-side modifier: which key sequences start one
// Ostrel-it run and which start none, by the events' own times.
#include "desktop/replies/computer_input/double_tap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::computer_input {
namespace {

constexpr int kRightControl = 2;
const TriggerKey& kKey = kTriggerKeys[kRightControl];

struct Event {
  std::uint16_t code;
  std::uint64_t flags;
  bool key_down;
  double at;
};

Event press(double at, std::uint64_t also = 0) { return {kKey.key_code, kKey.own_flag | kKey.device_bit | also, false, at}; }
Event release(double at) { return {kKey.key_code, 0, false, at}; }
Event typed(double at) { return {0, 0, true, at}; }
// Left Control: its own key code and device bit, the same modifier flag.
Event left_press(double at) { return {59, kControlFlag | 0x1, false, at}; }
Event left_release(double at) { return {59, 0, false, at}; }

struct TapCase {
  std::string name;
  std::vector<Event> events;
  int runs;
};

TEST(DoubleTap, StartsARunOnlyForTwoQuickTapsOfTheKeyAlone) {
  const TapCase cases[] = {
      {"0.2 held, 0.2 apart, 0.2 held", {press(0), release(0.2), press(0.4), release(0.6)}, 1},
      {"first press held 0.4", {press(0), release(0.4), press(0.6), release(0.8)}, 0},
      {"second press held 0.4", {press(0), release(0.2), press(0.4), release(0.8)}, 0},
      {"0.4 between the taps", {press(0), release(0.2), press(0.6), release(0.8)}, 0},
      {"shift held with it", {press(0), release(0.2), press(0.4, kShiftFlag | 0x2), release(0.6)}, 0},
      {"left key instead", {left_press(0), left_release(0.2), left_press(0.4), left_release(0.6)}, 0},
      {"a key typed in between", {press(0), release(0.2), typed(0.3), press(0.4), release(0.6)}, 0},
      {"a third tap is a new first tap",
       {press(0), release(0.1), press(0.2), release(0.3), press(0.4), release(0.5)}, 1},
      {"four taps are two double taps",
       {press(0), release(0.1), press(0.2), release(0.3), press(0.4), release(0.5), press(0.6), release(0.7)}, 2},
      {"a release without a press", {release(0), press(0.1), release(0.2)}, 0},
  };
  for (const auto& c : cases) {
    DoubleTap tap;
    int runs = 0;
    for (const Event& e : c.events) runs += tap.feed(kKey, e.code, e.flags, e.key_down, e.at) ? 1 : 0;
    EXPECT_EQ(runs, c.runs) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::computer_input
