// When the owner's Instagram message activity may be read: what the worker
// cache says of past reads and pauses (`persisted`, read-only, never
// creating the cache), the owner's "Sync now" gate (`force_gate`, `Force`)
// and the inbox switch the worker keeps (`inbox_flag`). Reading the cache
// never fails: whatever cannot be read counts as never recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"

namespace ostrel::instagram_dm_activity {

inline constexpr char kContactSyncFileName[] = "dm-activity-contact-sync";
inline constexpr double kForceCooldown = 600;
inline constexpr double kFutureSlackSeconds = 300;

struct Persisted {
  std::optional<double> checked;
  std::optional<std::pair<double, std::string>> pause;  // end, code
};

struct Force {
  enum class Kind { Blocked, Waiting, Ready };
  Kind kind = Kind::Ready;
  std::string state = "ready";
  std::optional<std::string> reason;
  std::optional<std::int64_t> retry_at;

  json::Json json() const;
};

Persisted persisted(const std::filesystem::path& root, double now);
std::string pause_reason(std::string_view code);
Force force_gate(bool inbox_on, bool sync_on, bool scans_paused, bool connected,
                 std::optional<std::chrono::duration<double>> remaining_pause, double now, const Persisted& persisted);
bool inbox_flag(const std::filesystem::path& root);

}  // namespace ostrel::instagram_dm_activity
