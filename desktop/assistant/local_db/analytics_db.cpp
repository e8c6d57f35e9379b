#include "desktop/assistant/local_db/analytics_db.h"

#include <array>

namespace ostrel::local_db {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS analytics_events ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "event_type TEXT NOT NULL, "
    "metadata TEXT, "
    "timestamp DATETIME DEFAULT CURRENT_TIMESTAMP)";
constexpr char kPrune[] = "DELETE FROM analytics_events WHERE timestamp < datetime('now', '-' || ? || ' days')";
constexpr char kCount[] = "SELECT COUNT(*) FROM analytics_events";

Result<std::int64_t> count_events(sqlite::Database& connection) {
  auto count = sqlite::query_int64(connection, kCount);
  if (!count) return std::unexpected(text_of(count.error()));
  return count->value_or(0);
}

Result<std::uint64_t> prune(sqlite::Database& connection, std::int64_t days) {
  if (auto done = run(connection, kPrune, {days}); !done) return std::unexpected(done.error());
  return static_cast<std::uint64_t>(connection.changes());
}

}  // namespace

Status init_analytics_db(const fs::path& db) {
  if (auto made = make_folder(db); !made) return made;
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  if (auto created = exec(*connection, kCreateTable); !created) return created;
  auto count = count_events(*connection);
  if (!count || *count == 0) {
    (void)log_event_internal(*connection, kSystemInitEvent, Json{{"status", "ready"}});
  }
  (void)prune(*connection, kRetentionDays);
  return {};
}

Status log_event_internal(sqlite::Database& connection, const std::string& event_type,
                          const std::optional<Json>& metadata) {
  Value stored = nullptr;
  if (metadata && !metadata->is_null()) stored = json::dump(*metadata);
  return run(connection, "INSERT INTO analytics_events (event_type, metadata) VALUES (?, ?)", {event_type, stored});
}

Status log_event(const fs::path& db, const std::string& event_type, const std::optional<Json>& metadata) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  return log_event_internal(*connection, event_type, metadata);
}

Result<Json> get_recent_events(const fs::path& db, std::int64_t limit) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  auto statement = prepare(
      *connection, "SELECT id, event_type, metadata, timestamp FROM analytics_events ORDER BY id DESC LIMIT ?", {limit});
  if (!statement) return std::unexpected(statement.error());
  static constexpr std::array<std::string_view, 4> kNames{"id", "event_type", "metadata", "timestamp"};
  return list_rows(*statement, kNames, [](Columns& c) {
    Json event = Json::object();
    event["id"] = c.int32(0);
    event["event_type"] = c.text(1);
    Json metadata = nullptr;
    if (auto text = c.nullable_text(2)) {
      if (auto parsed = json::parse_strict(*text)) metadata = std::move(*parsed);
    }
    event["metadata"] = std::move(metadata);
    event["timestamp"] = c.text(3);
    return event;
  });
}

Result<Json> get_dashboard_stats(const fs::path& db) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  auto statement = prepare(*connection,
                           "SELECT json_extract(metadata, '$.campaign_id') AS campaign_id, COUNT(*) AS scan_count "
                           "FROM analytics_events WHERE event_type = ? GROUP BY campaign_id "
                           "ORDER BY scan_count DESC LIMIT ?",
                           {std::string(kCampaignScanEvent), static_cast<std::int64_t>(kTopCampaigns)});
  if (!statement) return std::unexpected(statement.error());
  static constexpr std::array<std::string_view, 2> kNames{"campaign_id", "scan_count"};
  return list_rows(*statement, kNames, [](Columns& c) {
    return Json{{"campaign_id", c.optional_text(0).value_or(kUnknownCampaign)}, {"scan_count", c.int32(1)}};
  });
}

Result<Json> get_analytics_overview(const fs::path& db) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  auto statement = prepare(*connection, kCount);
  if (!statement) return std::unexpected(statement.error());
  static constexpr std::array<std::string_view, 1> kNames{"COUNT(*)"};
  auto rows = list_rows(*statement, kNames, [](Columns& c) { return Json(c.int32(0)); });
  if (!rows) return std::unexpected(rows.error());
  return Json{{"total_events", rows->empty() ? 0 : (*rows)[0].get<std::int32_t>()}, {"retention_days", kRetentionDays}};
}

Result<std::uint64_t> prune_old_events(const fs::path& db, std::int64_t days_to_keep) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  return prune(*connection, days_to_keep);
}

}  // namespace ostrel::local_db
