#include "desktop/sources/instagram/refresh_spacing.h"

#include <algorithm>
#include <array>

#include "core/ascii.h"

namespace ostrel::instagram {

namespace {

constexpr std::array<std::string_view, 10> kThrottleFragments = {
    "challenge", "login", "twofactor", "two_factor", "ratelimit", "pleasewait", "feedback", "throttl", "forbidden",
    "instagrampaused"};

bool first_page(const std::optional<std::string>& cursor) { return !cursor || cursor->empty(); }

}  // namespace

bool spaced_refresh(std::string_view action, const std::optional<std::string>& cursor) {
  if (action == "inbox" || action == "updates" || action == "interactions") return true;
  return action == "profile_thread" && first_page(cursor);
}

bool automatic_action_allowed(std::string_view action, bool expected_owner, const std::optional<std::string>& cursor) {
  return expected_owner && spaced_refresh(action, cursor);
}

bool reserve_refresh(RefreshMap& map, const std::string& key, RefreshClock::time_point now, bool automatic) {
  if (automatic) {
    auto it = map.find(key);
    if (it != map.end() && it->second > now) return false;
  }
  std::erase_if(map, [now](const auto& entry) { return entry.second <= now; });
  if (map.size() > kMaxRefreshEntries - 1) {
    auto earliest = std::min_element(map.begin(), map.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
    map.erase(earliest);
  }
  map[key] = now + kRefreshWindow;
  return true;
}

std::chrono::seconds refresh_failure_delay(std::string_view failure) {
  const std::string lower = ascii_lower(failure);
  for (auto fragment : kThrottleFragments) {
    if (lower.find(fragment) != std::string::npos) return kThrottleDelay;
  }
  return kFailureDelay;
}

std::string refresh_key(std::string_view owner, std::string_view action, std::string_view profile) {
  std::string key(owner);
  key += ':';
  key += action;
  key += ':';
  if (action != "interactions") key += profile;
  return key;
}

std::string relationships_key(std::string_view owner) { return std::string(owner) + ":relationships"; }

}  // namespace ostrel::instagram
