// The update feed document and the order of versions.
//
// The feed is one JSON object: `version` (a semantic version), `notes` and
// `pub_date` (both optional), and the download either per platform under
// `platforms` (platform key -> { url, signature }) or as `url` and
// `signature` at the top level. The platform entry wins when both are there.
#pragma once

#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/updates/update_state.h"

namespace ostrel::app_update {

// This computer's key among the feed's platforms.
inline constexpr char kPlatformKey[] = "linux-x86_64";

struct SemanticVersion {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
};

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence as semantic versioning orders it; build metadata plays no part.
std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b);

// The release the feed offers when it is newer than `current`; nothing when
// it is not; the reason when the feed cannot be read or offers nothing for
// `platform`.
std::expected<std::optional<PendingUpdate>, std::string> newer_release(std::string_view feed, std::string_view current,
                                                                       std::string_view platform);

}  // namespace ostrel::app_update
