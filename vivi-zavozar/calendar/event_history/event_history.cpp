#include "calendar/event_history/event_history.h"

#include "protocol/field_access.h"
#include "scan/staged_scan.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker {

namespace {

constexpr std::size_t kMaxTitleBytes = 2048;
constexpr std::size_t kMaxQueryBytes = 200;
constexpr std::uint64_t kMaxOffset = 1'000'000;
constexpr std::int64_t kPageRows = 100;

// The event record's own rule besides its id: a title of at most 2,048
// bytes without NUL and an `event_date` of the day shape.
bool event_record_ok(const json::Json& record) {
  auto title = record.find("title");
  auto date = record.find("event_date");
  if (title == record.end() || !title->is_string() || date == record.end() || !date->is_string()) return false;
  const auto& title_text = title->get_ref<const std::string&>();
  return text::day_shape(date->get_ref<const std::string&>()) && title_text.size() <= kMaxTitleBytes &&
         title_text.find('\0') == std::string::npos;
}

// Every row's body of a prepared query, parsed.
Result<json::Json> parsed_bodies(sqlite::Statement& stmt) {
  json::Json out = json::Json::array();
  for (;;) {
    auto row = step_row(stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto body = decode(stmt.column_text(0));
    if (!body) return std::unexpected(body.error());
    out.push_back(std::move(*body));
  }
}

Result<void> event_history_begin(Replica& replica, const json::Json& fields) {
  return scan::open_scan(replica.db(), "DELETE FROM event_history_staging",
                         "INSERT INTO event_history_scan(id,as_of,cursor,started_at) VALUES(1,?1,NULL,?2) "
                         "ON CONFLICT(id) DO UPDATE SET as_of=excluded.as_of,cursor=NULL,started_at=excluded.started_at",
                         fields);
}

Result<void> event_history_apply(Replica& replica, const json::Json& fields) {
  auto page = scan::page_request(fields);
  auto staged = scan::check_page(page, kMaxEventPageItems, event_record_ok);
  if (!staged) return std::unexpected(staged.error());

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  // No scan row: no begin was sent, or the scan has already completed.
  auto scan_row = prepare(db, "SELECT as_of,cursor,started_at FROM event_history_scan WHERE id=1");
  if (!scan_row) return std::unexpected(scan_row.error());
  auto found = step_row(*scan_row);
  if (!found || !*found) return std::unexpected(Error::Storage);
  if (!scan::continues(scan_row->column_text(0), scan_row->column_optional_text(1), page)) {
    return std::unexpected(Error::CursorMismatch);
  }
  const std::int64_t started_at = scan_row->column_int64(2);

  // A plain insert: the ascending ids and the cursor rule keep a staged id
  // from coming twice.
  auto insert = prepare(db, "INSERT INTO event_history_staging(id,title,event_date,body) VALUES(?1,?2,?3,?4)");
  if (!insert) return std::unexpected(insert.error());
  for (const auto& item : *staged) {
    const auto& title = item.record->at("title").get_ref<const std::string&>();
    const auto& date = item.record->at("event_date").get_ref<const std::string&>();
    if (auto r = rebind(*insert, item.id, title, date, item.body); !r) return r;
    if (!insert->run()) return std::unexpected(Error::Storage);
  }

  if (page.next_cursor) {
    if (auto r = execute(db, "UPDATE event_history_scan SET cursor=?1 WHERE id=1", *page.next_cursor); !r) return r;
    return commit(*tx);
  }

  // The last page: the staged copy becomes the mirror.
  if (auto r = execute(db, "DELETE FROM event_history_current"); !r) return r;
  if (auto r = execute(db,
                       "INSERT INTO event_history_current(id,title,event_date,body) "
                       "SELECT id,title,event_date,body FROM event_history_staging");
      !r) {
    return r;
  }
  if (auto r = execute(db, "DELETE FROM event_history_staging"); !r) return r;
  if (auto r = execute(db, "DELETE FROM event_history_scan"); !r) return r;
  if (auto r = execute(db,
                       "INSERT INTO event_history_meta(id,fetched_at,snapshot_at) VALUES(1,?1,?2) "
                       "ON CONFLICT(id) DO UPDATE SET fetched_at=excluded.fetched_at,snapshot_at=excluded.snapshot_at",
                       page.fetched_at, started_at);
      !r) {
    return r;
  }
  return commit(*tx);
}

Result<json::Json> event_history_rows(Replica& replica, const json::Json& fields) {
  const auto& query = fields::text(fields, "query");
  auto offset = fields::unsigned_integer(fields, "offset");
  auto from = fields::optional_text(fields, "from");
  auto to = fields::optional_text(fields, "to");
  if (query.size() > kMaxQueryBytes || offset > kMaxOffset) return std::unexpected(Error::InvalidPage);
  if ((from && from->size() != 10) || (to && to->size() != 10)) return std::unexpected(Error::InvalidPage);

  // ?1 the LIKE pattern, ?2 and ?3 the optional day bounds.
  static constexpr char kMatch[] =
      " FROM event_history_current WHERE "
      "(title LIKE ?1 ESCAPE '\\' OR json_extract(body,'$.description') LIKE ?1 ESCAPE '\\' "
      "OR json_extract(body,'$.location') LIKE ?1 ESCAPE '\\') "
      "AND (?2 IS NULL OR event_date>=?2) AND (?3 IS NULL OR event_date<=?3)";
  const std::string pattern = text::like_pattern(query);
  auto& db = replica.db();
  auto count = prepare(db, std::string("SELECT count(*)") + kMatch, pattern, from, to);
  if (!count) return std::unexpected(count.error());
  auto counted = step_row(*count);
  if (!counted || !*counted) return std::unexpected(Error::Storage);
  const std::int64_t matched = count->column_int64(0);

  auto rows = prepare(db,
                      std::string("SELECT body") + kMatch +
                          " ORDER BY event_date DESC,coalesce(json_extract(body,'$.event_time'),'') DESC,id ASC "
                          "LIMIT ?4 OFFSET ?5",
                      pattern, from, to, kPageRows, static_cast<std::int64_t>(offset));
  if (!rows) return std::unexpected(rows.error());
  auto items = parsed_bodies(*rows);
  if (!items) return std::unexpected(items.error());

  auto state = event_history_state(replica);
  if (!state) return std::unexpected(state.error());
  return json::Json{{"owner", replica.owner()},
                    {"items", std::move(*items)},
                    {"matched", matched},
                    {"hasMore", static_cast<std::int64_t>(offset) + kPageRows < matched},
                    {"state", std::move(*state)}};
}

}  // namespace

Result<void> initialize_event_history(Replica& replica) {
  auto& db = replica.db();
  if (!create_schema(replica, "CREATE TABLE IF NOT EXISTS event_history_current(id TEXT PRIMARY KEY,title TEXT NOT NULL,"
               "event_date TEXT NOT NULL,body TEXT NOT NULL);"
               "CREATE INDEX IF NOT EXISTS event_history_date ON event_history_current(event_date DESC,id);"
               "CREATE TABLE IF NOT EXISTS event_history_staging(id TEXT PRIMARY KEY,title TEXT NOT NULL,"
               "event_date TEXT NOT NULL,body TEXT NOT NULL);"
               "CREATE TABLE IF NOT EXISTS event_history_scan(id INTEGER PRIMARY KEY CHECK(id=1),as_of TEXT NOT NULL,"
               "cursor TEXT,started_at INTEGER NOT NULL);"
               "CREATE TABLE IF NOT EXISTS event_history_meta(id INTEGER PRIMARY KEY CHECK(id=1),"
               "fetched_at INTEGER NOT NULL,snapshot_at INTEGER NOT NULL DEFAULT 0);")) {
    return std::unexpected(Error::Storage);
  }
  // Stores made before the snapshot time was kept lack its column; their
  // meta row then reads 0.
  if (replica.schema_stamped()) return {};
  auto columns = single_int(db, "SELECT count(*) FROM pragma_table_info('event_history_meta') WHERE name='snapshot_at'");
  if (!columns) return std::unexpected(columns.error());
  if (*columns == 0 &&
      !db.exec("ALTER TABLE event_history_meta ADD COLUMN snapshot_at INTEGER NOT NULL DEFAULT 0")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

Result<json::Json> event_history_state(Replica& replica) {
  auto& db = replica.db();
  auto total = single_int(db, "SELECT count(*) FROM event_history_current");
  if (!total) return std::unexpected(total.error());
  auto progress = single_int(db, "SELECT count(*) FROM event_history_staging");
  if (!progress) return std::unexpected(progress.error());

  auto meta = prepare(db, "SELECT fetched_at,snapshot_at FROM event_history_meta WHERE id=1");
  if (!meta) return std::unexpected(meta.error());
  auto has_meta = step_row(*meta);
  if (!has_meta) return std::unexpected(has_meta.error());
  json::Json fetched_at = *has_meta ? json::Json(meta->column_int64(0)) : json::Json(nullptr);
  json::Json snapshot_at = *has_meta ? json::Json(meta->column_int64(1)) : json::Json(nullptr);

  auto scan = prepare(db, "SELECT as_of,cursor,started_at FROM event_history_scan WHERE id=1");
  if (!scan) return std::unexpected(scan.error());
  auto has_scan = step_row(*scan);
  if (!has_scan) return std::unexpected(has_scan.error());
  json::Json scan_json = *has_scan ? scan::scan_object(scan->column_text(0), scan->column_optional_text(1), scan->column_int64(2))
                                   : json::Json(nullptr);
  return json::Json{{"owner", replica.owner()},   {"total", *total},           {"progress", *progress},
                    {"fetchedAt", fetched_at},     {"snapshotAt", snapshot_at}, {"scan", scan_json}};
}

Result<std::optional<json::Json>> event_history_window(Replica& replica, const std::string& from, const std::string& to) {
  auto state = event_history_state(replica);
  if (!state) return std::unexpected(state.error());
  const auto fetched_at = (*state)["fetchedAt"];
  if (fetched_at.is_null()) return std::optional<json::Json>();

  // An event ends on its non-empty `end_date`, else on its own day.
  auto rows = prepare(replica.db(),
                      "SELECT body FROM event_history_current WHERE event_date<=?2 "
                      "AND coalesce(nullif(json_extract(body,'$.end_date'),''),event_date)>=?1 "
                      "ORDER BY event_date,id LIMIT ?3",
                      from, to, static_cast<std::int64_t>(kMaxWindowEvents + 1));
  if (!rows) return std::unexpected(rows.error());
  // Counts before parsing: an over-full window is refused as a whole.
  std::vector<std::string> bodies;
  for (;;) {
    auto row = step_row(*rows);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    if (bodies.size() == kMaxWindowEvents) return std::unexpected(Error::InvalidPage);
    bodies.push_back(rows->column_text(0));
  }
  json::Json items = json::Json::array();
  for (const auto& text : bodies) {
    auto body = decode(text);
    if (!body) return std::unexpected(body.error());
    items.push_back(std::move(*body));
  }
  return std::optional<json::Json>(json::Json{{"owner", replica.owner()},
                                              {"from", from},
                                              {"to", to},
                                              {"cached", true},
                                              {"fetchedAt", fetched_at},
                                              {"source", "saved_event_history"},
                                              {"items", std::move(items)}});
}

void register_event_history_handlers(Handlers& handlers) {
  handlers.add(Command::event_history_state, [](Replica& replica, const json::Json&) { return event_history_state(replica); });
  handlers.add(Command::event_history_begin, [](Replica& replica, const json::Json& fields) -> Result<json::Json> {
    if (auto r = event_history_begin(replica, fields); !r) return std::unexpected(r.error());
    return json::Json{{"ok", true}};
  });
  handlers.add(Command::event_history_apply, [](Replica& replica, const json::Json& fields) -> Result<json::Json> {
    if (auto r = event_history_apply(replica, fields); !r) return std::unexpected(r.error());
    return event_history_state(replica);
  });
  handlers.add(Command::event_history_rows, event_history_rows);
}

}  // namespace ostrel::worker
