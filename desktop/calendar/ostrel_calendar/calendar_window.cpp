#include "desktop/calendar/ostrel_calendar/calendar_window.h"

#include <date/date.h>

#include "desktop/account/owner_guard.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/calendar/ostrel_calendar/calendar_sync.h"

namespace ostrel::ostrel_calendar {
namespace {

namespace asio = boost::asio;

std::optional<date::sys_days> parse_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (std::size_t i = 0; i < lengths[p]; ++i) {
      const char c = text[starts[p] + i];
      if (c < '0' || c > '9') return std::nullopt;
      parts[p] = parts[p] * 10 + (c - '0');
    }
  }
  const date::year_month_day ymd{date::year{parts[0]}, date::month{static_cast<unsigned>(parts[1])},
                                 date::day{static_cast<unsigned>(parts[2])}};
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days{ymd};
}

asio::awaitable<app::CommandReply> read(const app::CommandCall& call, const app::Args& args) {
  auto result = co_await read_desktop_calendar(call.app, args.text("expectedOwner"), args.text("from"),
                                               args.text("to"));
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::move(*result);
}

asio::awaitable<app::CommandReply> sync(const app::CommandCall& call, const app::Args& args) {
  auto result = co_await sync_desktop_calendar(call.app, args.text("expectedOwner"), args.text("from"),
                                               args.text("to"));
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::move(*result);
}

}  // namespace

std::expected<void, std::string> window(std::string_view from, std::string_view to) {
  const auto first = parse_day(from);
  if (!first) return std::unexpected(std::string(kInvalidDateText));
  const auto last = parse_day(to);
  if (!last) return std::unexpected(std::string(kInvalidDateText));
  if (*last < *first || *last - *first >= date::days{kMaxWindowDays}) {
    return std::unexpected(std::string(kWindowTooLargeText));
  }
  return {};
}

asio::awaitable<std::expected<json::Json, std::string>> read_desktop_calendar(app::AppHandle app,
                                                                              std::string expected_owner,
                                                                              std::string from, std::string to) {
  if (auto checked = window(from, to); !checked) co_return std::unexpected(std::move(checked.error()));
  auto generation = co_await owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  json::Json action = {{"command", "calendar_window"}, {"from", std::move(from)}, {"to", std::move(to)}};
  co_return co_await local_store::request(app, *generation, expected_owner, std::move(action));
}

void register_commands(app::CommandTable& table) {
  table.serve("read_desktop_calendar", app::AsyncBody(read));
  table.serve("sync_desktop_calendar", app::AsyncBody(sync));
}

}  // namespace ostrel::ostrel_calendar
