#include "desktop/peers/ostrel_messages/calendar_feed.h"

#include <chrono>

#include <date/tz.h>

#include "desktop/account/owner_guard.h"
#include "desktop/calendar/availability/calendar_load.h"
#include "desktop/calendar/availability/slots.h"
#include "desktop/calendar/ostrel_events/event_history.h"

namespace ostrel::ostrel_messages {

namespace asio = boost::asio;

namespace {

struct LocalNow {
  std::int64_t unix_seconds = 0;
  availability::LocalNow local;
  date::sys_days today;
};

std::optional<LocalNow> local_now() {
  try {
    const auto now = std::chrono::system_clock::now();
    const auto local = date::current_zone()->to_local(now);
    return LocalNow{std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count(),
                    availability::LocalNow{local.time_since_epoch()},
                    date::sys_days{date::floor<date::days>(local).time_since_epoch()}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The busy window of the current calendar copy, or why there is none.
asio::awaitable<std::expected<availability::BusyWindow, std::string>> load(const app::AppHandle& app,
                                                                          const std::string& owner,
                                                                          const LocalNow& now) {
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto calendar = co_await availability::calendar(app, *generation, owner, now.today, kBusyDays);
  if (!calendar) co_return std::unexpected(std::move(calendar.error()));
  co_return availability::busy_window(*calendar, owner, now.unix_seconds, now.local, kBusyDays);
}

asio::awaitable<void> feed(app::AppHandle app, std::string owner, BusySnapshot& busy) {
  // Until a usable window is read the owner counts as busy everywhere.
  busy.set(0, 0, {});
  auto now = local_now();
  if (!now) co_return;
  auto window = co_await load(app, owner, *now);
  if (!window && window.error() == availability::kRefreshCalendarText) {
    for (int i = 0; i < kMaxCalendarSyncs; ++i) {
      auto state = co_await ostrel_events::sync_desktop_events(app, owner);
      if (!state) co_return;
      if (state->is_object() && state->contains("scan") && (*state)["scan"].is_null()) break;
    }
    now = local_now();
    if (!now) co_return;
    window = co_await load(app, owner, *now);
  }
  if (!window) co_return;
  std::vector<agents::Interval> intervals;
  intervals.reserve(window->busy.size());
  for (const auto& [start, end] : window->busy) intervals.push_back(agents::Interval{start, end});
  busy.set(window->from_ms, window->to_ms, std::move(intervals));
}

}  // namespace

BusyFeed calendar_feed(app::AppHandle app, std::string owner) {
  return [app, owner](BusySnapshot& busy) -> asio::awaitable<void> { return feed(app, owner, busy); };
}

}  // namespace ostrel::ostrel_messages
