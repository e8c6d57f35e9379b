#include "desktop/assistant/local_db/calendar_entries.h"

#include <array>
#include <limits>
#include <string_view>

namespace ostrel::local_db {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr char kColumns[] =
    "id, title, description, location, start_time, end_time, all_day, category, priority, is_goal, recurrence, "
    "reminder_minutes, created_at, updated_at";
constexpr std::array<std::string_view, 14> kNames{
    "id",       "title",   "description", "location",   "start_time",       "end_time",   "all_day",
    "category", "priority", "is_goal",    "recurrence", "reminder_minutes", "created_at", "updated_at"};

// Columns that an older layout may lack, added in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kAddedColumns{{
    {"description", "TEXT"},
    {"location", "TEXT"},
    {"all_day", "INTEGER DEFAULT 0"},
    {"priority", "TEXT DEFAULT 'medium'"},
    {"recurrence", "TEXT"},
    {"reminder_minutes", "INTEGER"},
    {"created_at", "DATETIME DEFAULT CURRENT_TIMESTAMP"},
    {"updated_at", "DATETIME DEFAULT CURRENT_TIMESTAMP"},
}};

// The start instant: a text with its own zone (Z or ±HH:MM) by that zone,
// any other as local wall-clock time.
constexpr char kStartInstant[] =
    "CASE WHEN substr(start_time, -1) = 'Z' OR (length(start_time) >= 22 AND substr(start_time, -6, 1) IN ('+', '-') "
    "AND substr(start_time, -3, 1) = ':') THEN julianday(start_time) ELSE julianday(start_time, 'utc') END";

Json entry_of(Columns& c) {
  auto optional = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
  auto reminder = c.optional_int32(11);
  return Json{
      {"id", c.int32(0)},
      {"title", c.text(1)},
      {"description", optional(c.optional_text(2))},
      {"location", optional(c.optional_text(3))},
      {"start_time", c.text(4)},
      {"end_time", c.text(5)},
      {"all_day", c.flag(6)},
      {"category", c.optional_text(7).value_or(kDefaultCategory)},
      {"priority", c.optional_text(8).value_or(kDefaultPriority)},
      {"is_goal", c.flag(9)},
      {"recurrence", optional(c.optional_text(10))},
      {"reminder_minutes", reminder ? Json(*reminder) : Json(nullptr)},
      {"created_at", c.optional_text(12).value_or("")},
      {"updated_at", c.optional_text(13).value_or("")},
  };
}

Result<Json> list(const fs::path& db, const std::string& sql, std::initializer_list<Value> values) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  auto statement = prepare(*connection, sql, values);
  if (!statement) return std::unexpected(statement.error());
  return list_rows(*statement, kNames, entry_of);
}

std::string select_where(std::string_view condition, std::string_view order = "start_time ASC") {
  return "SELECT " + std::string(kColumns) + " FROM calendar_events" +
         (condition.empty() ? std::string() : " WHERE " + std::string(condition)) + " ORDER BY " + std::string(order);
}

Value reminder_of(const CalendarEntry& entry) {
  if (!entry.reminder_minutes) return nullptr;
  return static_cast<std::int64_t>(*entry.reminder_minutes);
}

}  // namespace

Status init_calendar_db(const fs::path& db) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  if (auto made = exec(*connection,
                       "CREATE TABLE IF NOT EXISTS calendar_events ("
                       "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "title TEXT NOT NULL, "
                       "description TEXT, "
                       "location TEXT, "
                       "start_time TEXT NOT NULL, "
                       "end_time TEXT NOT NULL, "
                       "all_day INTEGER DEFAULT 0, "
                       "category TEXT NOT NULL DEFAULT 'Work', "
                       "priority TEXT DEFAULT 'medium', "
                       "is_goal INTEGER DEFAULT 0, "
                       "recurrence TEXT, "
                       "reminder_minutes INTEGER, "
                       "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
                       "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP)");
      !made) {
    return made;
  }
  // On a current table each addition fails because the column exists.
  for (const auto& [name, definition] : kAddedColumns) {
    const std::string add = "ALTER TABLE calendar_events ADD COLUMN " + std::string(name) + " ";
    if (exec(*connection, add + std::string(definition))) continue;
    // SQLite adds no column with a CURRENT_TIMESTAMP default to a table that
    // holds rows: such a time column is added bare and filled with now.
    if (definition.find("CURRENT_TIMESTAMP") != std::string_view::npos && exec(*connection, add + "DATETIME")) {
      (void)exec(*connection, "UPDATE calendar_events SET " + std::string(name) + " = CURRENT_TIMESTAMP");
    }
  }
  return {};
}

Result<std::int32_t> add_calendar_event(const fs::path& db, const CalendarEntry& e) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  if (auto added = run(*connection,
                       "INSERT INTO calendar_events (title, description, location, start_time, end_time, all_day, "
                       "category, priority, is_goal, recurrence, reminder_minutes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {e.title, value_of(e.description), value_of(e.location), e.start_time, e.end_time,
                        std::int64_t{e.all_day ? 1 : 0}, e.category, e.priority.value_or(kDefaultPriority),
                        std::int64_t{e.is_goal ? 1 : 0}, value_of(e.recurrence), reminder_of(e)});
      !added) {
    return std::unexpected(added.error());
  }
  std::int64_t id = connection->last_insert_rowid();
  if (id > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected("Integer " + std::to_string(id) + " out of range at index 0");
  }
  return static_cast<std::int32_t>(id);
}

Result<Json> get_calendar_events(const fs::path& db) { return list(db, select_where(""), {}); }

Result<Json> get_events_in_range(const fs::path& db, const std::string& start_date, const std::string& end_date) {
  return list(db, select_where("start_time >= ? AND start_time <= ?"), {start_date, end_date});
}

Result<Json> get_upcoming_events(const fs::path& db, std::int64_t limit) {
  std::string sql = select_where(std::string(kStartInstant) + " >= julianday('now')", kStartInstant) + " LIMIT ?";
  return list(db, sql, {limit});
}

Status update_calendar_event(const fs::path& db, std::int64_t id, const CalendarEntry& e) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  return run(*connection,
             "UPDATE calendar_events SET title = ?, description = ?, location = ?, start_time = ?, end_time = ?, "
             "all_day = ?, category = ?, priority = ?, is_goal = ?, recurrence = ?, reminder_minutes = ?, "
             "updated_at = CURRENT_TIMESTAMP WHERE id = ?",
             {e.title, value_of(e.description), value_of(e.location), e.start_time, e.end_time,
              std::int64_t{e.all_day ? 1 : 0}, e.category, e.priority.value_or(kDefaultPriority),
              std::int64_t{e.is_goal ? 1 : 0}, value_of(e.recurrence), reminder_of(e), id});
}

Status delete_calendar_event(const fs::path& db, std::int64_t id) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  return run(*connection, "DELETE FROM calendar_events WHERE id = ?", {id});
}

Result<Json> search_calendar_events(const fs::path& db, const std::string& query) {
  std::string pattern = "%" + query + "%";
  return list(db, select_where("title LIKE ? OR description LIKE ? OR location LIKE ?"), {pattern, pattern, pattern});
}

}  // namespace ostrel::local_db
