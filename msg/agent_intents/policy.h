// The owner's per-contact policy: whether the agent deals with a contact at
// all and, per intent category, whether an incoming intent waits for the
// owner (`Ask`) or may be answered automatically (`Auto`). Only free/busy and
// RSVPs can ever be automatic, and only once their category is cleared.
// In memory only; the messaging service rebuilds it at every agent start.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "msg/agent_intents/schema.h"
#include "msg/proto/ids.h"

namespace ostrel::msg::agent_intents {

enum class PolicySetting : std::uint8_t { Off, Ask, Auto };

struct PolicyError {
  enum class Kind : std::uint8_t { NeverAuto, TestKitNotPassed, ContactNotEnabled };
  Kind kind;
  IntentCategory category = IntentCategory::ProposeMeeting;  // the first two kinds

  bool operator==(const PolicyError&) const = default;
};
// "NeverAuto(SplitExpense)", "ContactNotEnabled".
std::string to_string(const PolicyError& error);

bool auto_capable(IntentCategory category);

class PolicyTable {
 public:
  bool is_enabled(const Handle& contact) const { return enabled_.contains(contact.text()); }
  void enable_contact(const Handle& contact);
  void disable_contact(const Handle& contact);
  std::expected<void, PolicyError> mark_test_kit_passed(IntentCategory category);
  std::expected<void, PolicyError> set(const Handle& contact, IntentCategory category, PolicySetting setting);
  PolicySetting get(const Handle& contact, IntentCategory category) const;

 private:
  std::set<std::string> enabled_;
  std::map<std::pair<std::string, IntentCategory>, PolicySetting> settings_;
  std::set<IntentCategory> test_kit_passed_;
};

}  // namespace ostrel::msg::agent_intents
