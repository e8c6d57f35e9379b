#include "desktop/assistant/overnight/run_services.h"

#include <ctime>

#include <fmt/format.h>

namespace ostrel::overnight {

const RunServices& services(const app::AppHandle& app) {
  static const RunServices defaults;
  const auto& wired = app.state<OvernightState>().services;
  return wired ? *wired : defaults;
}

std::chrono::nanoseconds wait_of(const OvernightLimits& limits, std::chrono::seconds count) {
  return limits.second * count.count();
}

std::int64_t unix_seconds(const OvernightLimits& limits) {
  return std::chrono::duration_cast<std::chrono::seconds>(limits.clock().time_since_epoch()).count();
}

LocalTime local_now(const OvernightLimits& limits) {
  auto now = limits.clock();
  auto whole = std::chrono::floor<std::chrono::seconds>(now);
  std::time_t t = SystemClock::to_time_t(whole);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  LocalTime local;
  local.year = tm.tm_year + 1900;
  local.month = static_cast<unsigned>(tm.tm_mon + 1);
  local.day = static_cast<unsigned>(tm.tm_mday);
  local.time_of_day = std::chrono::hours(tm.tm_hour) + std::chrono::minutes(tm.tm_min) +
                      std::chrono::seconds(tm.tm_sec) + (now - whole);
  return local;
}

std::string day_text(int year, unsigned month, unsigned day) { return fmt::format("{:04}-{:02}-{:02}", year, month, day); }

}  // namespace ostrel::overnight
