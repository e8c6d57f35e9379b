#include "msg/agent_intents/policy.h"

namespace ostrel::msg::agent_intents {

std::string to_string(const PolicyError& error) {
  switch (error.kind) {
    case PolicyError::Kind::NeverAuto: return "NeverAuto(" + std::string(category_name(error.category)) + ")";
    case PolicyError::Kind::TestKitNotPassed:
      return "TestKitNotPassed(" + std::string(category_name(error.category)) + ")";
    case PolicyError::Kind::ContactNotEnabled: break;
  }
  return "ContactNotEnabled";
}

bool auto_capable(IntentCategory category) {
  return category == IntentCategory::ShareAvailability || category == IntentCategory::Rsvp;
}

void PolicyTable::enable_contact(const Handle& contact) { enabled_.insert(contact.text()); }

void PolicyTable::disable_contact(const Handle& contact) {
  enabled_.erase(contact.text());
  auto first = settings_.lower_bound({contact.text(), IntentCategory::ProposeMeeting});
  auto last = first;
  while (last != settings_.end() && last->first.first == contact.text()) ++last;
  settings_.erase(first, last);
}

std::expected<void, PolicyError> PolicyTable::mark_test_kit_passed(IntentCategory category) {
  if (!auto_capable(category)) return std::unexpected(PolicyError{PolicyError::Kind::NeverAuto, category});
  test_kit_passed_.insert(category);
  return {};
}

std::expected<void, PolicyError> PolicyTable::set(const Handle& contact, IntentCategory category,
                                                  PolicySetting setting) {
  if (!is_enabled(contact)) return std::unexpected(PolicyError{PolicyError::Kind::ContactNotEnabled});
  if (setting == PolicySetting::Auto) {
    if (!auto_capable(category)) return std::unexpected(PolicyError{PolicyError::Kind::NeverAuto, category});
    if (!test_kit_passed_.contains(category)) {
      return std::unexpected(PolicyError{PolicyError::Kind::TestKitNotPassed, category});
    }
  }
  settings_[{contact.text(), category}] = setting;
  return {};
}

PolicySetting PolicyTable::get(const Handle& contact, IntentCategory category) const {
  if (!is_enabled(contact)) return PolicySetting::Off;
  auto found = settings_.find({contact.text(), category});
  if (found == settings_.end()) return PolicySetting::Ask;
  if (found->second == PolicySetting::Auto) {
    return auto_capable(category) && test_kit_passed_.contains(category) ? PolicySetting::Auto : PolicySetting::Ask;
  }
  return found->second;
}

}  // namespace ostrel::msg::agent_intents
