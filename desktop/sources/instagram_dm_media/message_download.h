// Message videos and voice messages, downloaded when the interface asks for
// one file: only from the Instagram media CDN, two at a time, under hard
// caps, and dropped when the account moved during the download.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/sources/instagram/media.h"

namespace ostrel::instagram_dm_media {

inline constexpr std::size_t kVoiceLimit = 10'485'760;
inline constexpr char kUnsupportedMessageMediaText[] = "Unsupported Instagram message media";
inline constexpr char kTwoLoadingText[] = "Two message media files are already loading. Try again shortly.";
inline constexpr char kMediaUnavailableText[] = "Media unavailable. Read the conversation again.";
inline constexpr char kMediaExpiredText[] = "Media link expired. Read the conversation again.";
inline constexpr char kVoiceFormatText[] = "This voice message format can only be played in Instagram";
inline constexpr char kVoiceTooLargeText[] = "This voice message exceeds the 10 MB playback limit";
inline constexpr char kVoiceStoppedText[] = "Voice message download stopped. Try again.";

// A voice message's body: an accepted audio type, within `cap`, and an MP4
// container (or an ADTS stream when served as AAC).
std::expected<Bytes, std::string> voice_body(instagram::MediaResponse response, std::size_t cap);

// `kind` is "video" or "audio".
boost::asio::awaitable<std::expected<Bytes, std::string>> instagram_dm_media(app::AppHandle app,
                                                                            std::string expected_owner,
                                                                            std::string url, std::string kind);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::instagram_dm_media
