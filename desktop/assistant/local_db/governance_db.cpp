#include "desktop/assistant/local_db/governance_db.h"

#include <array>
#include <cmath>

namespace ostrel::local_db {

namespace fs = std::filesystem;
using json::Json;

namespace {

template <std::size_t N, typename Read>
Result<Json> list(const fs::path& db, std::string_view sql, const std::array<std::string_view, N>& names, Read read) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  auto statement = prepare(*connection, sql, {});
  if (!statement) return std::unexpected(statement.error());
  return list_rows(*statement, names, read);
}

}  // namespace

Status init_governance_db(const fs::path& db) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  constexpr std::string_view kTables[] = {
      "CREATE TABLE IF NOT EXISTS ledger (id TEXT PRIMARY KEY, date TEXT NOT NULL, vendor TEXT NOT NULL, "
      "category TEXT NOT NULL, amount REAL NOT NULL, status TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS compliance_items (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
      "authority TEXT NOT NULL, deadline TEXT NOT NULL, status TEXT NOT NULL, priority TEXT NOT NULL, "
      "fee TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS legal_documents (id TEXT PRIMARY KEY, name TEXT NOT NULL, doc_type TEXT NOT NULL, "
      "date TEXT NOT NULL, version TEXT NOT NULL, size TEXT NOT NULL)",
  };
  for (auto sql : kTables) {
    if (auto made = exec(*connection, sql); !made) return made;
  }
  return {};
}

Result<Json> list_ledger(const fs::path& db) {
  static constexpr std::array<std::string_view, 6> kNames{"id", "date", "vendor", "category", "amount", "status"};
  return list(db, "SELECT id, date, vendor, category, amount, status FROM ledger ORDER BY date DESC", kNames,
              [](Columns& c) {
                Json entry = {{"id", c.text(0)}, {"date", c.text(1)}, {"vendor", c.text(2)}, {"category", c.text(3)}};
                double amount = c.real(4);
                // A whole amount stays a floating-point number (12.0).
                entry["amount"] = std::isfinite(amount) ? Json(amount) : Json(nullptr);
                entry["status"] = c.text(5);
                return entry;
              });
}

Result<Json> list_compliance_items(const fs::path& db) {
  static constexpr std::array<std::string_view, 7> kNames{"id", "name", "authority", "deadline", "status", "priority", "fee"};
  return list(db,
              "SELECT id, name, authority, deadline, status, priority, fee FROM compliance_items ORDER BY deadline ASC",
              kNames, [](Columns& c) {
                return Json{{"id", c.int32(0)},      {"name", c.text(1)},     {"authority", c.text(2)},
                            {"deadline", c.text(3)}, {"status", c.text(4)},   {"priority", c.text(5)},
                            {"fee", c.text(6)}};
              });
}

Result<Json> list_legal_documents(const fs::path& db) {
  static constexpr std::array<std::string_view, 6> kNames{"id", "name", "doc_type", "date", "version", "size"};
  return list(db, "SELECT id, name, doc_type, date, version, size FROM legal_documents", kNames, [](Columns& c) {
    return Json{{"id", c.text(0)},   {"name", c.text(1)},    {"doc_type", c.text(2)},
                {"date", c.text(3)}, {"version", c.text(4)}, {"size", c.text(5)}};
  });
}

Status update_compliance_status(const fs::path& db, std::int64_t id, const std::string& status) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  return run(*connection, "UPDATE compliance_items SET status = ? WHERE id = ?", {status, id});
}

}  // namespace ostrel::local_db
