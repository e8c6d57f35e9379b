// Message media as the interface may see it: every descriptor the worker
// made is rebuilt from a fixed list of kinds and keys, with only Instagram
// media CDN addresses, cut texts and labels from fixed lists; anything else
// becomes a notice. The filters never fail.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/json.h"

namespace ostrel::instagram_dm_media {

inline constexpr std::size_t kThreadMessages = 20;
inline constexpr std::size_t kMaxAddressBytes = 4'096;
inline constexpr std::size_t kMaxLinkBytes = 2'048;
inline constexpr std::int64_t kMaxDurationMs = 3'600'000;
inline constexpr char kUnsupportedLabel[] = "Unsupported message";

// Edits `thread` in place: its first 20 messages, each with safe media.
void sanitize_thread(json::Json& thread);
json::Json safe_media(const json::Json& media);

// The value rules: an allowed CDN address (or null), a cut text, a valid
// user name (or null), a canonical post or reel address (or null).
json::Json cdn(const json::Json& value);
std::string text(const json::Json& value, std::size_t limit);
json::Json username(const json::Json& value);
json::Json instagram_link(const json::Json& value);
json::Json notice(std::string_view label);

}  // namespace ostrel::instagram_dm_media
