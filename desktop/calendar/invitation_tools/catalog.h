// The six local invitation tools offered to the agent, and the readers that
// take values out of a saved plan, its messages and a conversation thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::invitation_tools {

inline constexpr char kSavedTextUnavailableText[] = "Saved message text unavailable";
inline constexpr char kGuestNotInvitedText[] = "Guest is not in this invitation";
inline constexpr std::size_t kMaxFieldBytes = 320;
inline constexpr std::size_t kMaxTextBytes = 2000;

// local_create_invitation, local_list_invitations, local_get_invitation,
// local_send_invitation, local_check_invitation_replies,
// local_set_invitation_response.
json::Json catalog();

// The text under `key` when it has 1 to 320 bytes; else "Choose <key>".
std::expected<std::string, std::string> field(const json::Json& value, std::string_view key);

// The untrimmed `text` when it is not blank and has at most 2000 bytes.
std::expected<std::string, std::string> field_text(const json::Json& value);

// The first guest of the plan whose `person_id` is the given text.
std::expected<json::Json, std::string> guest(const json::Json& plan, std::string_view person);

// The newest `at` of an incoming message (`sent` false) with lower < at <= upper; 0 when none.
double latest_reply(const json::Json& thread, std::int64_t lower, std::int64_t upper);

}  // namespace ostrel::invitation_tools
