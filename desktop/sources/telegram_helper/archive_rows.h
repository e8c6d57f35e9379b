// A helper's message row as the archive queue takes it: one `ArchiveInput`
// object for the worker's `archive_enqueue_events`, or nothing when the row
// cannot be archived (an edit without its media kept, a time outside the
// archive's range, a text the archive refuses). Telegram media become
// downloads the archive fetches later ("tg-media:<user>:<message>"), or
// unavailable slots with their reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::whatsapp_archive {

inline constexpr std::int64_t kFirstArchiveTime = 946'684'800;  // 2000-01-01
inline constexpr std::int64_t kFutureSlack = 300;
inline constexpr std::size_t kMaxArchiveTextChars = 8'000;

// `media_folder` is where a helper keeps the files its rows name; Telegram
// rows name none, their media are fetched by download.
std::optional<json::Json> to_input(const json::Json& row, const std::string& account,
                                   const std::filesystem::path& media_folder, std::int64_t now);

// Whole seconds since the Unix epoch of an RFC 3339 date-time with an offset.
std::optional<std::int64_t> rfc3339_seconds(std::string_view text);

}  // namespace ostrel::whatsapp_archive
