// The owner-facing lines of agent traffic: a one-line summary of what an
// intent asks or answers, the disclosure line naming who sent it on whose
// approval, and compact times in the owner's zone ("Thu 1 Jan 00:00"; the
// zone enters only as a signed offset in minutes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msg/agent_intents/message.h"

namespace ostrel::msg::agent_intents {

std::string fmt_time(std::uint64_t ms, std::int32_t offset_minutes);
// "A", "A or B", "A, B or C".
std::string join_or(const std::vector<std::string>& items);
std::string summary(const Payload& payload, std::string_view name, std::int32_t offset_minutes);
// `sender` is the certificate that came with the intent.
std::string disclosure(const AgentCertificate& sender, const Approval& approval);

std::string_view purpose_name(MeetingPurpose purpose);
std::string_view response_name(RsvpResponse response);
std::string_view place_reason_name(PlaceReason reason);
std::string_view intro_reason_name(IntroReason reason);

}  // namespace ostrel::msg::agent_intents
