#include "calendar/calendar/calendar_windows.h"

#include <set>
#include <string>

#include "calendar/event_history/event_history.h"
#include "protocol/field_access.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker {

namespace {

constexpr std::int64_t kKeptOtherWindows = 23;
constexpr std::size_t kMaxWindowItems = 10'000;
constexpr std::size_t kMaxItemIdBytes = 100;
constexpr std::size_t kMaxWindowBodyBytes = 2'000'000;
constexpr std::size_t kMaxAvailabilityEvents = 10'000;
constexpr std::size_t kMaxAvailabilityBytes = 2'000'000;

// "from/to", 21 bytes; InvalidPage unless both are days and from <= to.
Result<std::string> window_key(const std::string& from, const std::string& to) {
  if (!text::day_shape(from) || !text::day_shape(to) || from > to) return std::unexpected(Error::InvalidPage);
  return from + "/" + to;
}

json::Json empty_window(Replica& replica, const std::string& from, const std::string& to) {
  return json::Json{{"owner", replica.owner()}, {"from", from},        {"to", to},
                    {"fetchedAt", nullptr},     {"cached", false},     {"items", json::Json::array()}};
}

// A stored row of `calendar_windows`.
struct StoredWindow {
  std::int64_t fetched_at = 0;
  std::string body;
};

Result<json::Json> cached_window(Replica& replica, const std::string& from, const std::string& to,
                                 const StoredWindow& stored) {
  auto items = decode(stored.body);
  if (!items) return std::unexpected(items.error());
  return json::Json{{"owner", replica.owner()},      {"from", from},    {"to", to},
                    {"fetchedAt", stored.fetched_at}, {"cached", true}, {"items", std::move(*items)}};
}

// The event history's fetch time as a 64-bit integer; anything else is 0.
std::int64_t history_fetched_at(const json::Json& window) {
  auto it = window.find("fetchedAt");
  if (it == window.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(value);
  }
  return 0;
}

Result<json::Json> calendar_window(Replica& replica, const std::string& from, const std::string& to) {
  auto key = window_key(from, to);
  if (!key) return std::unexpected(key.error());
  auto history = event_history_window(replica, from, to);
  if (!history) return std::unexpected(history.error());

  auto stmt = prepare(replica.db(), "SELECT fetched_at,body FROM calendar_windows WHERE window=?1", *key);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return history->has_value() ? std::move(**history) : empty_window(replica, from, to);

  const std::int64_t cached_at = stmt->column_int64(0);
  // The history answers only when pulled in a later second than the window
  // was fetched. A window's fetch time is taken before its first page and
  // the history's after its last one, so within one second the window's
  // refresh may have read the account after the pull did, and an event made
  // in between would be missing from the answer of the refresh that read it.
  if (history->has_value() && history_fetched_at(**history) > cached_at) return std::move(**history);
  return cached_window(replica, from, to, StoredWindow{cached_at, stmt->column_text(1)});
}

bool window_item_ok(const json::Json& item, std::set<std::string>& ids) {
  if (!item.is_object()) return false;
  auto id = item.find("id");
  auto title = item.find("title");
  auto date = item.find("event_date");
  if (id == item.end() || !id->is_string() || title == item.end() || !title->is_string() || date == item.end() ||
      !date->is_string()) {
    return false;
  }
  const auto& id_text = id->get_ref<const std::string&>();
  if (id_text.empty() || id_text.size() > kMaxItemIdBytes) return false;
  return ids.insert(id_text).second;
}

// Gives the row the save left in place: its own, or a newer fetch's that an
// older fetch does not replace.
Result<StoredWindow> save_calendar_window(Replica& replica, const json::Json& fields) {
  const auto& from = fields::text(fields, "from");
  const auto& to = fields::text(fields, "to");
  auto key = window_key(from, to);
  if (!key) return std::unexpected(key.error());
  const auto& items = fields.at("items");
  if (!items.is_array() || items.size() > kMaxWindowItems) return std::unexpected(Error::InvalidPage);
  std::set<std::string> ids;
  for (const auto& item : items) {
    if (!window_item_ok(item, ids)) return std::unexpected(Error::InvalidPage);
  }
  auto body = encode(items);
  if (!body) return std::unexpected(body.error());
  const auto fetched_at = fields::integer(fields, "fetched_at");
  if (body->size() > kMaxWindowBodyBytes || fetched_at < 0) return std::unexpected(Error::InvalidPage);

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  // An older fetch never replaces a newer one.
  if (auto r = execute(db,
                       "INSERT INTO calendar_windows(window,fetched_at,body) VALUES(?1,?2,?3) "
                       "ON CONFLICT(window) DO UPDATE SET fetched_at=excluded.fetched_at,body=excluded.body "
                       "WHERE excluded.fetched_at>=calendar_windows.fetched_at",
                       *key, fetched_at, *body);
      !r) {
    return std::unexpected(r.error());
  }
  // The saved window stays, with the 23 most recently fetched others.
  if (auto r = execute(db,
                       "DELETE FROM calendar_windows WHERE window<>?1 AND window NOT IN ("
                       "SELECT window FROM calendar_windows WHERE window<>?1 "
                       "ORDER BY fetched_at DESC,window ASC LIMIT ?2)",
                       *key, kKeptOtherWindows);
      !r) {
    return std::unexpected(r.error());
  }
  StoredWindow stored;
  {
    auto stmt = prepare(db, "SELECT fetched_at,body FROM calendar_windows WHERE window=?1", *key);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(Error::Storage);
    stored = StoredWindow{stmt->column_int64(0), stmt->column_text(1)};
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return stored;
}

Result<json::Json> calendar_covering_window(Replica& replica, const json::Json& fields) {
  const auto& from = fields::text(fields, "from");
  const auto& to = fields::text(fields, "to");
  if (auto key = window_key(from, to); !key) return std::unexpected(key.error());
  // Among windows fetched at the same time the one that sorts first wins.
  auto stmt = prepare(replica.db(),
                      "SELECT window FROM calendar_windows WHERE substr(window,1,10)<=?1 AND substr(window,12,10)>=?2 "
                      "ORDER BY fetched_at DESC,window ASC LIMIT 1",
                      from, to);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return empty_window(replica, from, to);
  const std::string window = stmt->column_text(0);
  return calendar_window(replica, window.substr(0, 10), window.substr(11, 10));
}

Result<json::Json> availability_calendar(Replica& replica, const json::Json& fields) {
  const auto& from = fields::text(fields, "from");
  const auto& to = fields::text(fields, "to");
  if (auto key = window_key(from, to); !key) return std::unexpected(key.error());
  auto state = event_history_state(replica);
  if (!state) return std::unexpected(state.error());
  const auto completed_at = (*state)["fetchedAt"];
  if (completed_at.is_null()) {
    return json::Json{{"owner", replica.owner()}, {"from", from},       {"to", to},
                      {"complete", false},         {"fetchedAt", nullptr}, {"items", json::Json::array()}};
  }

  auto rows = prepare(replica.db(), "SELECT body FROM event_history_current ORDER BY id LIMIT ?1",
                      static_cast<std::int64_t>(kMaxAvailabilityEvents + 1));
  if (!rows) return std::unexpected(rows.error());
  // Both limits are checked before any body is parsed.
  std::vector<std::string> bodies;
  std::size_t total_bytes = 0;
  for (;;) {
    auto row = step_row(*rows);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    if (bodies.size() == kMaxAvailabilityEvents) return std::unexpected(Error::InvalidPage);
    bodies.push_back(rows->column_text(0));
    total_bytes += bodies.back().size();
    if (total_bytes > kMaxAvailabilityBytes) return std::unexpected(Error::InvalidPage);
  }
  json::Json items = json::Json::array();
  for (const auto& text : bodies) {
    auto body = decode(text);
    if (!body) return std::unexpected(body.error());
    items.push_back(std::move(*body));
  }
  return json::Json{{"owner", replica.owner()},
                    {"from", from},
                    {"to", to},
                    {"complete", true},
                    {"fetchedAt", (*state)["snapshotAt"]},
                    {"completedAt", completed_at},
                    {"source", "complete_event_history"},
                    {"items", std::move(items)}};
}

}  // namespace

Result<void> initialize_calendar(Replica& replica) {
  if (!create_schema(replica, "CREATE TABLE IF NOT EXISTS calendar_windows(window TEXT PRIMARY KEY,fetched_at INTEGER NOT NULL,"
                         "body TEXT NOT NULL)")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

void register_calendar_handlers(Handlers& handlers) {
  handlers.add(Command::calendar_window, [](Replica& replica, const json::Json& fields) {
    return calendar_window(replica, fields::text(fields, "from"), fields::text(fields, "to"));
  });
  handlers.add(Command::save_calendar_window, [](Replica& replica, const json::Json& fields) -> Result<json::Json> {
    auto stored = save_calendar_window(replica, fields);
    if (!stored) return std::unexpected(stored.error());
    const auto& from = fields::text(fields, "from");
    const auto& to = fields::text(fields, "to");
    // The answer is the range as `calendar_window` gives it. The window is
    // committed by now, so when that read fails (the event history's window
    // over its limits, say) the stored row is answered instead of an error
    // that would report the save as lost.
    auto answer = calendar_window(replica, from, to);
    if (answer) return answer;
    return cached_window(replica, from, to, *stored);
  });
  handlers.add(Command::calendar_covering_window, calendar_covering_window);
  handlers.add(Command::availability_calendar, availability_calendar);
}

}  // namespace ostrel::worker
