#include "sources/photo_index/photo_index_counts.h"

#include "core/json.h"
#include "store/kept_figures.h"
#include "store/replica.h"
#include "store/statements.h"

namespace ostrel::worker::photo_index {

namespace {

constexpr char kCountsSelect[] =
    "SELECT count(*),count(e.id),"
    "count(CASE WHEN e.id IS NOT NULL AND a.source='thumb' THEN 1 END),"
    "count(CASE WHEN e.id IS NULL AND a.status='not_local' THEN 1 END),"
    "count(CASE WHEN e.id IS NULL AND a.status IN ('failed','missing','skipped') THEN 1 END) ";
constexpr char kCountsJoins[] =
    "LEFT JOIN photo_embeddings e ON e.id=c.id AND e.model=?2 "
    "LEFT JOIN photo_analysis a ON a.id=c.id "
    "WHERE c.scan=?1 AND json_extract(c.body,'$.kind')='photo'";

// Where the kept counts hang on the connection; they go with it.
constexpr char kKeptName[] = "ostrel-photo-index-counts";

struct Kept {
  std::string scan;
  std::string model;
  StatusCounts counts;
};

template <typename... Args>
Result<StatusCounts> count(Replica& replica, const std::string& sql, const Args&... args) {
  auto stmt = prepare(replica.db(), sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row || !*row) return std::unexpected(Error::Storage);
  return StatusCounts{stmt->column_int64(0), stmt->column_int64(1), stmt->column_int64(2), stmt->column_int64(3),
                      stmt->column_int64(4)};
}

}  // namespace

StatusCounts& StatusCounts::operator+=(const StatusCounts& other) {
  photos += other.photos;
  analyzed += other.analyzed;
  from_thumbnail += other.from_thumbnail;
  not_local += other.not_local;
  failed += other.failed;
  return *this;
}

StatusCounts& StatusCounts::operator-=(const StatusCounts& other) {
  photos -= other.photos;
  analyzed -= other.analyzed;
  from_thumbnail -= other.from_thumbnail;
  not_local -= other.not_local;
  failed -= other.failed;
  return *this;
}

Result<StatusCounts> scan_counts(Replica& replica, const std::string& scan, const std::string& model) {
  auto kept = unchanged_figures<Kept>(replica, kKeptName);
  if (!kept) return std::unexpected(kept.error());
  if (const Kept* k = *kept; k && k->scan == scan && k->model == model) return k->counts;
  auto counts = count(replica, std::string(kCountsSelect) + "FROM photo_catalog c " + kCountsJoins, scan, model);
  if (!counts) return counts;
  keep_counts(replica, scan, model, *counts);
  return counts;
}

Result<StatusCounts> photos_counts(Replica& replica, const std::string& scan, const std::string& model,
                                   const std::vector<std::string>& ids) {
  json::Json list = json::Json::array();
  for (const auto& id : ids) list.push_back(id);
  // The id list leads, so only these photos are looked up.
  return count(replica, std::string(kCountsSelect) + "FROM json_each(?3) j CROSS JOIN photo_catalog c ON c.id=j.value " +
                            kCountsJoins,
               scan, model, json::dump(list));
}

void keep_counts(Replica& replica, const std::string& scan, const std::string& model, const StatusCounts& counts) {
  keep_figures(replica, kKeptName, Kept{scan, model, counts});
}

void forget_counts(Replica& replica) { forget_figures(replica, kKeptName); }

}  // namespace ostrel::worker::photo_index
