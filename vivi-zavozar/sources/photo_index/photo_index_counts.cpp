#include "sources/photo_index/photo_index_counts.h"

#include <sqlite3.h>

#include "core/json.h"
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

// The store's change marks: rows this connection changed so far (rolled
// back ones included) and the commits of any other connection.
struct Marks {
  sqlite3_int64 changes = 0;
  std::int64_t data_version = 0;
  bool operator==(const Marks&) const = default;
};

struct Kept {
  std::string scan;
  std::string model;
  StatusCounts counts;
  Marks marks;
};

Result<Marks> marks(Replica& replica) {
  auto version = single_int(replica.db(), "PRAGMA data_version");
  if (!version) return std::unexpected(version.error());
  return Marks{sqlite3_total_changes64(replica.db().handle()), *version};
}

Kept* kept(Replica& replica) {
  return static_cast<Kept*>(sqlite3_get_clientdata(replica.db().handle(), kKeptName));
}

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
  auto now = marks(replica);
  if (!now) return std::unexpected(now.error());
  if (const Kept* k = kept(replica); k && k->marks == *now && k->scan == scan && k->model == model) return k->counts;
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
  sqlite3* db = replica.db().handle();
  auto now = marks(replica);
  if (!now || sqlite3_get_autocommit(db) == 0) {
    forget_counts(replica);
    return;
  }
  // On a failure SQLite itself deletes the new record through its destructor.
  if (sqlite3_set_clientdata(db, kKeptName, new Kept{scan, model, counts, *now},
                             [](void* p) { delete static_cast<Kept*>(p); }) != SQLITE_OK)
    forget_counts(replica);
}

void forget_counts(Replica& replica) { sqlite3_set_clientdata(replica.db().handle(), kKeptName, nullptr, nullptr); }

}  // namespace ostrel::worker::photo_index
