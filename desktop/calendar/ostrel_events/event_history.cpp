#include "desktop/calendar/ostrel_events/event_history.h"

#include <chrono>

#include "desktop/account/transports.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/people/ostrel_contacts/contact_sync.h"
#include "core/json_members.h"

namespace ostrel::ostrel_events {
namespace {

namespace asio = boost::asio;
using json::Json;

constexpr char kEventsPath[] = "desktop/events";

using json::member;

constexpr auto text = json::text_copy;

bool is_null(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value != nullptr && value->is_null();
}

std::int64_t now_of(const EventHistoryState& state) {
  return state.clock ? state.clock() : ostrel_contacts::now();
}

// The text of the first failing check of a page, or nothing.
std::optional<std::string> page_fault(const Json& page, const std::string& expected_owner,
                                      const std::optional<std::string>& checkpoint) {
  const Json* data = member(page, "data");
  if (data == nullptr || text(*data, "scope") != "all" || !is_null(*data, "from") || !is_null(*data, "to") ||
      text(page, "owner") != expected_owner || text(*data, "owner_id") != expected_owner) {
    return kPageAccountText;
  }
  auto as_of = text(*data, "as_of");
  if (!as_of || as_of->empty() || as_of->size() > kMaxCheckpointBytes) return kInvalidCheckpointText;
  if (checkpoint && *as_of != *checkpoint) return kCheckpointChangedText;
  const Json* items = member(*data, "items");
  if (items == nullptr || !items->is_array() || items->size() > kMaxPageItems) return kInvalidPageText;
  const Json* next = member(*data, "next_cursor");
  if (next != nullptr && !next->is_null() && !next->is_string()) return kInvalidCursorText;
  return std::nullopt;
}

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

Json begin_action(const std::string& as_of, std::int64_t at) {
  return Json{{"command", "event_history_begin"}, {"as_of", as_of}, {"started_at", at}};
}

Json apply_action(const std::string& as_of, const std::optional<std::string>& cursor,
                  const std::optional<std::string>& next, const Json& items, std::int64_t at) {
  return Json{{"command", "event_history_apply"}, {"as_of", as_of},  {"cursor", optional_text(cursor)},
              {"next_cursor", optional_text(next)}, {"items", items}, {"fetched_at", at}};
}

Json rows_action(EventQuery query) {
  return Json{{"command", "event_history_rows"}, {"query", std::move(query.query)}, {"offset", query.offset},
              {"from", optional_text(query.from)}, {"to", optional_text(query.to)}};
}

Json changed_event(const std::string& owner, const Json& state, bool complete) {
  return Json{{"owner", owner},
              {"total", json::copy_or_null(state, "total")},
              {"progress", json::copy_or_null(state, "progress")},
              {"complete", complete}};
}

app::CommandReply reply(Result result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(*result);
}

asio::awaitable<app::CommandReply> sync_command(const app::CommandCall& call, const app::Args& args) {
  co_return reply(co_await sync_desktop_events(call.app, args.text("expectedOwner")));
}

asio::awaitable<app::CommandReply> read_command(const app::CommandCall& call, const app::Args& args) {
  EventQuery query{args.text("query"), args.uint64("offset"), args.optional_text("from"), args.optional_text("to")};
  co_return reply(co_await read_desktop_events(call.app, args.text("expectedOwner"), std::move(query)));
}

}  // namespace

std::pair<std::optional<std::string>, std::optional<std::string>> resumable(const Json& state, std::int64_t now) {
  const Json* scan = member(state, "scan");
  if (scan == nullptr || !scan->is_object()) return {};
  const Json* started = member(*scan, "startedAt");
  if (started == nullptr || !started->is_number_integer()) return {};
  if (started->is_number_unsigned() && started->get<std::uint64_t>() > static_cast<std::uint64_t>(now)) return {};
  const std::int64_t at = started->get<std::int64_t>();
  if (at > now || now - at > kMaxResumeAgeSeconds) return {};
  return {text(*scan, "asOf"), text(*scan, "cursor")};
}

asio::awaitable<Result> sync_desktop_events(app::AppHandle app, std::string expected_owner) {
  EventHistoryState& state = app.state<EventHistoryState>();
  if (!state.lock.try_lock()) co_return std::unexpected(std::string(kAlreadyRunningText));
  app::AsyncLock::Guard held(&state.lock);

  auto generation = co_await owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto store = [&](Json action) { return local_store::request(app, *generation, expected_owner, std::move(action)); };
  const Json state_action = Json::object({{"command", "event_history_state"}});

  auto current = co_await store(state_action);
  if (!current) co_return current;
  auto [checkpoint, cursor] = resumable(*current, now_of(state));

  for (int pages = 0;; ++pages) {
    if (pages == kMaxPagesPerCall) co_return co_await store(state_action);
    if (ostrel_account::account_generation(app) != *generation) {
      co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
    }
    ostrel_account::ReadRequest request{std::string(kEventsPath), std::nullopt, std::nullopt,
                                        ostrel_account::ReadPage{cursor, checkpoint}};
    auto page = co_await ostrel_account::read_api(app, std::move(request));
    if (!page) co_return std::unexpected(std::move(page.error()));

    if (auto fault = page_fault(*page, expected_owner, checkpoint)) {
      // The service no longer serves the saved pull's checkpoint: begin a
      // pull on the one it serves, so the next call starts it instead of
      // failing alike until the old pull grows old.
      if (*fault == kCheckpointChangedText) {
        auto begun = co_await store(begin_action((*page)["data"]["as_of"].get<std::string>(), now_of(state)));
        if (!begun) co_return std::unexpected(std::move(begun.error()));
      }
      co_return std::unexpected(std::move(*fault));
    }
    const Json& data = (*page)["data"];
    const std::optional<std::string> next = text(data, "next_cursor");
    if (!checkpoint) {
      const std::string as_of = data["as_of"].get<std::string>();
      auto begun = co_await store(begin_action(as_of, now_of(state)));
      if (!begun) co_return std::unexpected(std::move(begun.error()));
      checkpoint = as_of;
    }
    auto applied = co_await store(apply_action(*checkpoint, cursor, next, data["items"], now_of(state)));
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    auto after = co_await store(state_action);
    if (!after) co_return after;
    app.emit(kEventsChangedEvent, changed_event(expected_owner, *after, !next.has_value()));
    if (!next) co_return after;
    cursor = next;
  }
}

asio::awaitable<Result> read_desktop_events(app::AppHandle app, std::string expected_owner, EventQuery query) {
  auto generation = co_await owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  co_return co_await local_store::request(app, *generation, expected_owner, rows_action(std::move(query)));
}

void register_commands(app::CommandTable& table) {
  table.serve("sync_desktop_events", app::AsyncBody(sync_command));
  table.serve("read_desktop_events", app::AsyncBody(read_command));
}

}  // namespace ostrel::ostrel_events
