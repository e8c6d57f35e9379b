// What the agent host asks of the rest of the program: the owner's busy
// times and own events, and the owner's contacts. The peer messaging
// service implements both; tests use fakes. Calls are synchronous and must
// return promptly.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "msg/agent_intents/schema.h"

namespace ostrel::msg::agent_intents {

class CalendarProvider {
 public:
  virtual ~CalendarProvider() = default;
  // The owner's busy periods between the two times.
  virtual std::vector<Interval> busy(std::uint64_t from_ms, std::uint64_t to_ms) = 0;
  // Whether the event is one the owner created.
  virtual bool owns_event(const Id16& event_ref) = 0;
};

class ContactsProvider {
 public:
  virtual ~ContactsProvider() = default;
  // The owner's saved name for the handle, if any.
  virtual std::optional<std::string> display_name(const Handle& handle) = 0;
  // The owner's own card.
  virtual ContactCard own_card() = 0;
};

}  // namespace ostrel::msg::agent_intents
