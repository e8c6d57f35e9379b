// The invitation plan as the desktop sends it and as the store keeps it, the
// rules a plan must pass, and the identities derived from it: the plan id
// (one per owner and event) and the id of each message a guest may be sent,
// under which the desktop records it in the outgoing-message ledger.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel::worker {

struct InvitationGuest {
  std::string person_id;
  std::string peer;
  std::string text;
  std::string followup_text;
};

struct InvitationPlan {
  std::string event_id;
  std::uint32_t followup_after_hours = 0;
  std::vector<InvitationGuest> guests;

  // Exactly the plan's keys and the guests' keys with their JSON types;
  // nothing otherwise.
  static std::optional<InvitationPlan> from_json(const json::Json& value);

  // Compact JSON in field order (not sorted by name), so one plan always
  // gives one text.
  std::string body() const;
};

// The handle form under which contacts list a guest's peer: "phone:" and a
// "+" number of at least 8 bytes, or "email:" and the lower-cased address;
// nothing for a peer that is neither.
std::optional<std::string> contact_key(std::string_view peer);

// The invitation and follow-up texts: at most 2,000 bytes, no NUL, not blank.
bool message_text_ok(std::string_view text);

// SHA-256 of the compact JSON array [a, b, c], its first 16 bytes as
// 8-4-4-4-12 lower-case hexadecimal digits.
std::string message_id(std::string_view a, std::string_view b, std::string_view c);

}  // namespace ostrel::worker
