// Which home relay addresses setup accepts: a secure WebSocket address, or
// a plain one to a relay on this computer or the owner's tailnet.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ostrel::ostrel_messages {

inline constexpr std::string_view kTailnetSuffix = ".ts.net";
inline constexpr std::string_view kRelayHint = "Enter your home relay address, like wss://relay.example.ts.net/v1";
inline constexpr std::string_view kUseWss = "Use wss:// for a relay that isn't on this computer or your tailnet";

// Without the white space (ASCII or Unicode) at either end.
std::string_view trimmed(std::string_view text);

// The address trimmed as typed, or the text to show.
std::expected<std::string, std::string> check_relay_url(std::string_view typed);

}  // namespace ostrel::ostrel_messages
