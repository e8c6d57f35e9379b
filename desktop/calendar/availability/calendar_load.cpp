#include "desktop/calendar/availability/calendar_load.h"

#include <algorithm>

#include "desktop/calendar/availability/slots.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/calendar/ostrel_calendar/calendar_window.h"

namespace ostrel::availability {
namespace {

using json::Json;

// "%Y-%m-%d" for years 1 to 9999; nothing outside them.
std::optional<std::string> day_text(date::sys_days day) {
  const date::year_month_day ymd{day};
  if (ymd.year() < date::year{1} || ymd.year() > date::year{9999}) return std::nullopt;
  return date::format("%Y-%m-%d", ymd);
}

Json load_action(std::string from, std::string to) {
  return Json{{"command", "availability_calendar"}, {"from", std::move(from)}, {"to", std::move(to)}};
}

}  // namespace

boost::asio::awaitable<std::expected<Json, std::string>> calendar(app::AppHandle app, std::uint64_t generation,
                                                                  std::string owner, date::sys_days start,
                                                                  std::uint32_t days) {
  const std::uint32_t span = std::clamp<std::uint32_t>(days, 1, kMaxSearchDays);
  auto from = day_text(start);
  auto to = day_text(start + date::days{span});
  if (!from || !to) co_return std::unexpected(std::string(ostrel_calendar::kInvalidDateText));
  co_return co_await local_store::request(app, generation, std::move(owner), load_action(*from, *to));
}

}  // namespace ostrel::availability
