// The newest incoming reply of one peer in the local Messages database, as
// the invitation follow-up checks it: the follow-up stops when the guest has
// written since the invitation was prepared. The database is opened
// read-only. (Message actions keep their own, wider reply time for
// conversation signals.)
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::invitation_tools {

inline constexpr char kInvalidReplyWindowText[] = "Invalid reply window";
inline constexpr char kReplyCheckUnavailableText[] = "Reply check unavailable; follow-up was not sent";

// Blocking. The newest time (Unix seconds) of an incoming message that is
// not a reaction, in the one-to-one iMessage chat whose only handle is
// `peer`, with since < time <= now; 0 when there is none.
std::expected<std::int64_t, std::string> reply_timestamp(const std::filesystem::path& database, std::string_view peer,
                                                         std::int64_t since, std::int64_t now);

}  // namespace ostrel::invitation_tools
