#include "desktop/calendar/ostrel_calendar/calendar_sync.h"

#include <chrono>
#include <optional>

#include "desktop/account/transports.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/people/ostrel_contacts/contact_sync.h"
#include "core/json_members.h"
#include "desktop/calendar/ostrel_calendar/calendar_window.h"

namespace ostrel::ostrel_calendar {
namespace {

namespace asio = boost::asio;
using json::Json;

constexpr char kEventsPath[] = "desktop/events";

using json::member;

constexpr auto text = json::text_copy;

// The text of the first failing check of a page up to its items, or
// nothing. A page that passes sets the checkpoint.
std::optional<std::string> page_fault(const Json& page, const std::string& owner, const std::string& from,
                                      const std::string& to, std::optional<std::string>& checkpoint) {
  const Json* data = member(page, "data");
  if (data == nullptr || text(page, "owner") != owner || text(*data, "owner_id") != owner ||
      text(*data, "from") != from || text(*data, "to") != to) {
    return kWindowChangedText;
  }
  auto as_of = text(*data, "as_of");
  if (!as_of || as_of->size() > kMaxWindowCheckpointBytes) return kInvalidCheckpointText;
  if (checkpoint && *as_of != *checkpoint) return kCheckpointChangedText;
  checkpoint = std::move(as_of);
  const Json* items = member(*data, "items");
  if (items == nullptr || !items->is_array() || items->size() > kMaxWindowPageItems) return kInvalidPageText;
  return std::nullopt;
}

Json save_action(const std::string& from, const std::string& to, std::int64_t fetched_at, Json items) {
  return Json{{"command", "save_calendar_window"}, {"from", from}, {"to", to}, {"fetched_at", fetched_at},
              {"items", std::move(items)}};
}

std::expected<json::Json, std::string> failed(const char* text) { return std::unexpected(std::string(text)); }

}  // namespace

asio::awaitable<std::expected<Json, std::string>> sync_desktop_calendar(app::AppHandle app,
                                                                        std::string expected_owner,
                                                                        std::string from, std::string to) {
  if (auto checked = window(from, to); !checked) co_return std::unexpected(std::move(checked.error()));
  CalendarState& state = app.state<CalendarState>();
  if (!state.refresh.try_lock()) co_return failed(kRefreshBusyText);
  app::AsyncLock::Guard held(&state.refresh);

  auto generation = co_await owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));

  const std::int64_t fetched_at = state.clock ? state.clock() : ostrel_contacts::now();
  Json collected = Json::array();
  std::size_t written = 2;
  std::optional<std::string> checkpoint, cursor;
  for (int pages = 0;; ++pages) {
    if (pages == kMaxWindowPages) co_return failed(kTooManyEventsText);
    if (ostrel_account::account_generation(app) != *generation) co_return failed(ostrel_account::kAccountChangedText);
    ostrel_account::ReadRequest request{std::string(kEventsPath), std::nullopt, std::make_pair(from, to),
                                        ostrel_account::ReadPage{cursor, checkpoint}};
    auto page = co_await ostrel_account::read_api(app, std::move(request));
    if (!page) co_return std::unexpected(std::move(page.error()));
    if (auto fault = page_fault(*page, expected_owner, from, to, checkpoint)) co_return std::unexpected(*fault);

    // The collected items written as one JSON array: brackets, the items
    // and a comma between each two.
    Json& data = (*page)["data"];
    for (Json& item : data["items"]) {
      try {
        written += item.dump().size() + (collected.empty() ? 0 : 1);
      } catch (const Json::exception&) {
        co_return failed(kInvalidRowsText);
      }
      collected.push_back(std::move(item));
    }
    if (written > kMaxWindowBytes) co_return failed(kTooLargeText);

    const Json* next = member(data, "next_cursor");
    if (next == nullptr || next->is_null()) {
      co_return co_await local_store::request(app, *generation, expected_owner,
                                              save_action(from, to, fetched_at, std::move(collected)));
    }
    if (!next->is_string() || next->get_ref<const std::string&>().size() > kMaxWindowCursorBytes ||
        (cursor && *cursor == next->get_ref<const std::string&>())) {
      co_return failed(kInvalidCursorText);
    }
    cursor = next->get<std::string>();
  }
}

}  // namespace ostrel::ostrel_calendar
