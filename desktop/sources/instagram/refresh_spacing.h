// Spacing of the Instagram reads that the interface starts on its own: which
// actions are spaced, which may be automatic at all, when an automatic
// refresh is skipped, and how long a refresh is held back after a failure.
// The deadlines live in memory only (`Refreshes` of `InstagramState`); the
// owner's own requests are never skipped, they only move the deadlines.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/sources/instagram/instagram_state.h"

namespace ostrel::instagram {

inline constexpr std::size_t kMaxRefreshEntries = 256;
inline constexpr std::chrono::seconds kRefreshWindow{300};
inline constexpr std::chrono::seconds kInteractionsWindow{30};
inline constexpr std::chrono::seconds kThrottleDelay{86'400};
inline constexpr std::chrono::seconds kFailureDelay{1'800};

bool spaced_refresh(std::string_view action, const std::optional<std::string>& cursor);
bool automatic_action_allowed(std::string_view action, bool expected_owner, const std::optional<std::string>& cursor);
// The caller holds the lock of `map`. False: skip this automatic refresh.
bool reserve_refresh(RefreshMap& map, const std::string& key, RefreshClock::time_point now, bool automatic);
std::chrono::seconds refresh_failure_delay(std::string_view failure);

// The owner, the action and the profile (empty for `interactions`).
std::string refresh_key(std::string_view owner, std::string_view action, std::string_view profile);
// The key of the relationship-read hold that background reads share.
std::string relationships_key(std::string_view owner);

}  // namespace ostrel::instagram
