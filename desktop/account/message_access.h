// The checks that guard every read and send of Messages and WhatsApp: the
// access table of the message actions decides whether a use is allowed, and
// `live` tells a running read or send to stop once the program is exiting,
// the account changed or the access was changed since it started.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "desktop/app/app_handle.h"

namespace ostrel::message_actions {

inline constexpr char kAccessUnavailableText[] = "Message access unavailable";
inline constexpr char kEnableAccessText[] = "Enable the required Messages access in Ostrel first";

// The access generation when the source may be used (sent through when
// `send`), else the refusal text.
std::expected<std::uint64_t, std::string> access(const app::AppHandle& app, std::string_view source, bool send);

bool live(const app::AppHandle& app, std::uint64_t account_generation, std::uint64_t access_generation);

}  // namespace ostrel::message_actions
