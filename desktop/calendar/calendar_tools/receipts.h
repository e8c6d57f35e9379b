// What the owner sees of calendar writes: the receipt of one saved request,
// the connection card kept in place of a receipt when the calendar must be
// connected again, and the not-connected result the agent gets then.
#pragma once

#include <string_view>

#include "core/json.h"

namespace ostrel::calendar_tools {

inline constexpr char kSavedMessage[] = "Saved to Ostrel and read back from your calendar.";
inline constexpr char kAdoptedMessage[] = "Already in your Ostrel calendar. Nothing was added twice.";
inline constexpr char kReconnectMessage[] =
    "Not saved yet. Reconnect your calendar below, then retry this saved request.";
inline constexpr char kKeptMessage[] =
    "Not saved yet. Your request is kept with its original identity; retry it here.";
inline constexpr char kFailedMessage[] = "Ostrel did not save this change. Retry sends the same saved request.";
inline constexpr char kUnconfirmedMessage[] =
    "Ostrel has not confirmed this change. Retry checks your calendar first, so it is never added twice.";
inline constexpr char kCardMessage[] = "Ostrel couldn't open your calendar for this chat.";
inline constexpr char kNotConnectedText[] =
    "Ostrel could not open the calendar for this chat, so nothing was read. Calendar access is part of the Ostrel "
    "sign-in and renews itself; the chat now shows a Reconnect button under this answer. Tell the user briefly and "
    "do not retry this turn.";

// The receipt of a write of `tool` ("log_event" or "update_event") saved under
// `operation` with `arguments`, from its tool result.
json::Json receipt(std::string_view tool, std::string_view operation, const json::Json& arguments,
                   const json::Json& result);

json::Json connection_card(std::string_view tool, std::string_view operation);

json::Json not_connected_result();

}  // namespace ostrel::calendar_tools
