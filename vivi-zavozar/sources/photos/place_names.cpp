#include "sources/photos/place_names.h"

#include <cmath>

#include "sources/photos/catalog_pages.h"
#include "sources/photos/photo_catalog.h"
#include "store/replica.h"
#include "store/statements.h"
#include "text/text_rules.h"

namespace ostrel::worker::photos {

namespace {

using json::Json;

constexpr std::size_t kMaxPlaceNameChars = 200;

std::unexpected<Error> invalid() { return std::unexpected(Error::InvalidPage); }

Json column_number(const sqlite::Statement& stmt, int column) {
  if (stmt.is_null(column)) return nullptr;
  if (stmt.column_type(column) == sqlite::ColumnType::Integer) return stmt.column_int64(column);
  return stmt.column_double(column);
}

}  // namespace

Result<json::Json> photo_places(Replica& replica) {
  auto scan = current_scan(replica);
  if (!scan) return std::unexpected(scan.error());
  const std::string sql =
      std::string("SELECT g.cell,g.count,g.first,g.last,g.latitude,g.longitude,g.id,n.name FROM (SELECT ") +
      kCellExpression +
      " AS cell,count(*) AS count,min(c.captured) AS first,max(c.captured) AS last,"
      "avg(json_extract(c.body,'$.location.latitude')) AS latitude,"
      "avg(json_extract(c.body,'$.location.longitude')) AS longitude,c.id AS id "
      "FROM photo_catalog c WHERE c.scan=?1 AND json_extract(c.body,'$.location.latitude') IS NOT NULL "
      "GROUP BY cell) g LEFT JOIN photo_place_names n ON n.cell=g.cell ORDER BY g.count DESC,g.cell LIMIT 200";
  auto stmt = prepare(replica.db(), sql, scan->value_or(""));
  if (!stmt) return std::unexpected(stmt.error());
  Json places = Json::array();
  while (true) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto name = stmt->column_optional_text(7);
    places.push_back(Json{{"cell", stmt->column_text(0)},
                          {"count", stmt->column_int64(1)},
                          {"from", stmt->column_int64(2)},
                          {"to", stmt->column_int64(3)},
                          {"latitude", column_number(*stmt, 4)},
                          {"longitude", column_number(*stmt, 5)},
                          {"assetId", stmt->column_text(6)},
                          {"name", name ? Json(*name) : Json(nullptr)}});
  }
  return Json{{"places", std::move(places)}};
}

Result<json::Json> photo_place_name(Replica& replica, double latitude, double longitude,
                                    const std::optional<std::string>& name, std::int64_t saved_at) {
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90 || std::fabs(longitude) > 180)
    return invalid();
  auto& db = replica.db();
  auto cell_stmt = prepare(db, "SELECT printf('%.1f:%.1f',round(?1,1),round(?2,1))", latitude, longitude);
  if (!cell_stmt) return std::unexpected(cell_stmt.error());
  auto cell_row = step_row(*cell_stmt);
  if (!cell_row || !*cell_row) return std::unexpected(Error::Storage);
  const std::string cell = cell_stmt->column_text(0);

  if (name) {
    auto trimmed = text::trim_unicode_space(*name);
    if (!trimmed || trimmed->empty() || trimmed->find('\0') != std::string_view::npos || saved_at < 1) return invalid();
    auto chars = text::char_count(*trimmed);
    if (!chars || *chars > kMaxPlaceNameChars) return invalid();
    if (auto r = execute(db,
                         "INSERT INTO photo_place_names(cell,name,saved_at) VALUES(?1,?2,?3) "
                         "ON CONFLICT(cell) DO UPDATE SET name=excluded.name,saved_at=excluded.saved_at",
                         cell, std::string(*trimmed), saved_at);
        !r)
      return std::unexpected(r.error());
  }
  auto read = prepare(db, "SELECT name FROM photo_place_names WHERE cell=?1", cell);
  if (!read) return std::unexpected(read.error());
  auto row = step_row(*read);
  if (!row) return std::unexpected(row.error());
  return Json{{"cell", cell}, {"name", *row ? Json(read->column_text(0)) : Json(nullptr)}};
}

}  // namespace ostrel::worker::photos
