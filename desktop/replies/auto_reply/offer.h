// One option that a mission may offer or confirm: a letter id, a short label
// for people, and for meeting times the start and end as wall-clock texts of
// the computer's zone ("%Y-%m-%dT%H:%M"). An offer proposes; it books nothing.
#pragma once

#include <optional>
#include <string>

namespace ostrel::missions {

struct Offer {
  std::string id;
  std::string label;
  std::optional<std::string> start;
  std::optional<std::string> end;

  bool operator==(const Offer&) const = default;
};

}  // namespace ostrel::missions
