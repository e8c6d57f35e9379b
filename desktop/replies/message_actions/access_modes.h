// The live access modes of Messages and WhatsApp that every read and send of
// the message actions checks, and the access generation a send captures.
//
// An effective mode change raises the access generation by one and empties
// the registry of prepared messages, so every preparation and confirmation
// begun under the old mode fails its liveness check. Setting the mode a
// source already has changes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "desktop/app/app_handle.h"

namespace ostrel::message_actions {

// Ignores sources other than "messages" and "whatsapp"; any mode other than
// "read_only" and "interact" is "off". Never fails.
void messaging_set_access(const app::AppHandle& app, std::string_view source, std::string_view mode);

// The access generation a send through `source` captures: for Telegram,
// Instagram and Signal (which carry their own send switches) the current
// one; otherwise the access check for a send.
std::expected<std::uint64_t, std::string> send_generation(const app::AppHandle& app, std::string_view source);

}  // namespace ostrel::message_actions
