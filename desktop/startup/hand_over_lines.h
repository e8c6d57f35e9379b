// The one line a second start sends to the running instance through the
// hand-over socket: {"addresses": [...]} for opened addresses, or
// {"reopen": true} for a plain second start.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::app {

struct HandOver {
  std::vector<std::string> addresses;  // empty: a plain reopen
  bool operator==(const HandOver&) const = default;
};

// The request's line, with its line feed.
std::string encode_hand_over(const HandOver& request);
// The request a line (without its line feed) asks for; none for a line that
// is not one of the two shapes.
std::optional<HandOver> decode_hand_over(std::string_view line);

}  // namespace ostrel::app
