// How far the worker has read the owner's two lists, as the scan task sees
// it: parsed from the worker's scan projection with every value checked,
// and written back with every absent value as null.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::instagram_scan {

inline constexpr char kInvalidStatusText[] = "Invalid scan status";
inline constexpr double kLatestTime = 32'503'680'000.0;  // the year 3000
inline constexpr std::size_t kMaxRetryCodeBytes = 80;
inline constexpr std::int64_t kMaxBudgetValue = 1'000'000;

struct KindProgress {
  bool started = false;
  bool complete = false;
  std::uint64_t count = 0;
  std::optional<std::uint64_t> expected;
  std::optional<double> last_completed_at;
  std::optional<double> retry_at;
  std::optional<double> next_page_at;
  std::optional<std::string> next_mode;
  std::optional<std::string> hold;

  json::Json json() const;
};

struct Progress {
  KindProgress followers;
  KindProgress following;
  std::optional<double> retry_at;
  std::optional<std::string> retry_code;
  std::optional<json::Json> budget;
  bool throttled = false;

  static std::expected<Progress, std::string> parse(const json::Json& scan);
  json::Json json() const;

  KindProgress& of(std::string_view list) { return list == "following" ? following : followers; }
  const KindProgress& of(std::string_view list) const { return list == "following" ? following : followers; }
};

}  // namespace ostrel::instagram_scan
