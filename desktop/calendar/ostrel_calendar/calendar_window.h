// The owner's calendar for a range of days, read from the local worker's
// cached windows. The desktop keeps none of it; it checks the range and the
// owner and hands back the worker's answer unchanged. The range rule is shared
// with the calendar sync and the overnight run.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/account/owner_guard.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/async_lock.h"
#include "desktop/app/command_table.h"

namespace ostrel::ostrel_calendar {

// At most two calendar operations at a time (`permits`), and one window
// refresh at a time (`refresh`, taken without waiting). `clock` replaces the
// system clock of a refresh's fetch time, in whole Unix seconds, when set
// (tests).
struct CalendarState {
  static constexpr std::size_t kPermits = 2;
  app::AsyncLock permits{kPermits};
  app::AsyncLock refresh;
  std::function<std::int64_t()> clock;
};

inline constexpr char kInvalidDateText[] = "Invalid calendar date";
inline constexpr char kWindowTooLargeText[] = "Choose a smaller calendar window";
// `to` lies fewer than this many days after `from`.
inline constexpr int kMaxWindowDays = 94;

// Both texts "%Y-%m-%d", `to` not before `from` and fewer than 94 days after.
std::expected<void, std::string> window(std::string_view from, std::string_view to);

// The account generation when `expected_owner` is signed in (the shared
// owner guard); the bridge needs the generation it checked.
inline boost::asio::awaitable<std::expected<std::uint64_t, std::string>> owner(app::AppHandle app,
                                                                               std::string expected_owner) {
  return ostrel_account::owner_generation(std::move(app), std::move(expected_owner));
}

boost::asio::awaitable<std::expected<json::Json, std::string>> read_desktop_calendar(app::AppHandle app,
                                                                                     std::string expected_owner,
                                                                                     std::string from,
                                                                                     std::string to);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_calendar
