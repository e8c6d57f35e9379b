// The desktop side of automatic replies, as far as missions need it so far:
// which people and conversations may get automatic replies at all, and the
// one road by which the desktop hands an operation to the worker's
// auto-reply store.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::auto_reply {

inline constexpr char kMessagesOnlyText[] =
    "Auto-reply works with iMessage only for now. WhatsApp and Instagram stay draft-only.";
inline constexpr char kContactsOnlyText[] = "Auto-reply is only for people in your Ostrel contacts.";
inline constexpr char kNotAPersonText[] =
    "Auto-reply is not available for short codes, businesses or automated senders.";
inline constexpr char kAutoReplyChangedEvent[] = "ostrel-auto-reply-changed";

// Nothing when the person and conversation may get automatic replies, else
// the reason: only iMessage, only contacts, and only a peer that is a phone
// number of 8 to 15 digits or a personal e-mail address.
std::optional<std::string> ineligible(std::string_view source, std::string_view person_id, std::string_view peer);

// Checks the owner, sends the worker {command "auto_reply", operation, args,
// now} under the generation it checked, tells the interface that auto-reply
// data changed, and answers the worker's result unchanged.
boost::asio::awaitable<std::expected<json::Json, std::string>> store(app::AppHandle app, std::string expected_owner,
                                                                     std::string operation, json::Json args);

}  // namespace ostrel::auto_reply
