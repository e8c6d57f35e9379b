#include "sources/photos/photo_catalog.h"

#include <sqlite3.h>

#include "sources/photo_index/photo_index_prune.h"
#include "sources/photos/photo_records.h"
#include "store/kept_figures.h"
#include "store/replica.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::photos {

namespace {

using json::Json;

constexpr std::size_t kMaxScanTokenBytes = 128;

std::unexpected<Error> invalid() { return std::unexpected(Error::InvalidPage); }

struct ScanState {
  std::string scan;
  std::int64_t processed = 0;
  std::int64_t total = 0;
};

Result<std::optional<ScanState>> read_state(sqlite::Database& db) {
  auto stmt = prepare(db, "SELECT scan,processed,total FROM photo_catalog_state WHERE id=1");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ScanState>();
  return ScanState{stmt->column_text(0), stmt->column_int64(1), stmt->column_int64(2)};
}

Result<void> store_record(sqlite::Statement& upsert, const Json& record, const std::string& scan) {
  auto body = encode(record);
  if (!body) return std::unexpected(body.error());
  if (auto r = rebind(upsert, record.at("id").get_ref<const std::string&>(), captured_of(record), *body, scan); !r)
    return r;
  if (!upsert.run()) return std::unexpected(Error::Storage);
  return {};
}

// The two figures a batch checks over the whole catalogue: the rows of one
// scan, and SQLite's length(body) summed over every row. Counting them
// reads every row, so the connection keeps them between batches (see
// kept_figures.h) and a batch moves them by what its own photos counted
// for before and after it wrote them.
struct CatalogFigures {
  std::string scan;
  std::int64_t rows = 0;
  std::int64_t bytes = 0;
};

constexpr char kKeptFigures[] = "ostrel-photo-catalog-figures";

Result<CatalogFigures> read_figures(sqlite::Statement& stmt, const std::string& scan) {
  auto row = step_row(stmt);
  if (!row || !*row) return std::unexpected(Error::Storage);
  return CatalogFigures{scan, stmt.column_int64(0), stmt.column_int64(1)};
}

// The figures of the catalogue as it stands, with the rows of `scan`.
Result<CatalogFigures> catalog_figures(Replica& replica, const std::string& scan) {
  auto& db = replica.db();
  auto kept = unchanged_figures<CatalogFigures>(replica, kKeptFigures);
  if (!kept) return std::unexpected(kept.error());
  if (*kept) {
    CatalogFigures figures = **kept;
    if (figures.scan == scan) return figures;
    auto rows = single_int(db, "SELECT count(*) FROM photo_catalog WHERE scan=?1", scan);
    if (!rows) return std::unexpected(rows.error());
    return CatalogFigures{scan, *rows, figures.bytes};
  }
  auto stmt = prepare(db, "SELECT count(CASE WHEN scan=?1 THEN 1 END),COALESCE(SUM(length(body)),0) FROM photo_catalog",
                      scan);
  if (!stmt) return std::unexpected(stmt.error());
  return read_figures(*stmt, scan);
}

// What the rows of the batch's ids (each once) count for in the figures.
Result<CatalogFigures> batch_figures(Replica& replica, const std::string& scan, const std::string& ids) {
  // The id list leads, so only these photos are looked up.
  auto stmt = prepare(replica.db(),
                      "SELECT count(CASE WHEN c.scan=?1 THEN 1 END),COALESCE(SUM(length(c.body)),0) "
                      "FROM (SELECT DISTINCT value AS id FROM json_each(?2)) j CROSS JOIN photo_catalog c ON c.id=j.id",
                      scan, ids);
  if (!stmt) return std::unexpected(stmt.error());
  return read_figures(*stmt, scan);
}

std::string batch_ids(const Json& items) {
  Json ids = Json::array();
  for (const auto& record : items) ids.push_back(record.at("id"));
  return json::dump(ids);
}

// The figures before the batch moved by what its photos counted for before
// and after.
CatalogFigures moved(CatalogFigures figures, const CatalogFigures& before, const CatalogFigures& after) {
  figures.rows += after.rows - before.rows;
  figures.bytes += after.bytes - before.bytes;
  return figures;
}

constexpr char kUpsertRecord[] =
    "INSERT INTO photo_catalog(id,captured,body,scan) VALUES(?1,?2,?3,?4) "
    "ON CONFLICT(id) DO UPDATE SET captured=excluded.captured,body=excluded.body,scan=excluded.scan";

}  // namespace

Result<json::Json> photo_catalog_status(Replica& replica) {
  auto stmt = prepare(replica.db(), "SELECT scan,processed,total,saved_at FROM photo_catalog_state WHERE id=1");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return Json(nullptr);
  const auto processed = stmt->column_int64(1);
  const auto total = stmt->column_int64(2);
  return Json{{"scan", stmt->column_text(0)},
              {"processed", processed},
              {"total", total},
              {"complete", processed == total},
              {"savedAt", stmt->column_int64(3)}};
}

Result<json::Json> apply_photo_catalog(Replica& replica, const std::string& scan, std::uint64_t offset,
                                       std::uint64_t total, const Json& items, std::int64_t saved_at) {
  const std::uint64_t count = items.size();
  if (total > kMaxScanPhotos || scan.empty() || scan.size() > kMaxScanTokenBytes || offset > total ||
      count > kMaxCatalogBatch || offset + count > total || saved_at < 1 || (count == 0 && offset != total))
    return invalid();
  if (auto r = check_catalog_batch(items); !r) return std::unexpected(r.error());

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto state = read_state(db);
  if (!state) return std::unexpected(state.error());
  const auto off = static_cast<std::int64_t>(offset);
  const auto tot = static_cast<std::int64_t>(total);
  const bool starts = offset == 0 && (!*state || (*state)->scan != scan);
  if (!starts && (!*state || (*state)->scan != scan || (*state)->processed != off || (*state)->total != tot))
    return invalid();
  auto figures = catalog_figures(replica, scan);
  if (!figures) return std::unexpected(figures.error());
  if (starts) {
    if (auto r = execute(db,
                         "INSERT INTO photo_catalog_state(id,scan,processed,total,saved_at) VALUES(1,?1,0,?2,?3) "
                         "ON CONFLICT(id) DO UPDATE SET scan=excluded.scan,processed=0,total=excluded.total,"
                         "saved_at=excluded.saved_at",
                         scan, tot, saved_at);
        !r)
      return std::unexpected(r.error());
  }

  const std::string ids = batch_ids(items);
  auto before = batch_figures(replica, scan, ids);
  if (!before) return std::unexpected(before.error());
  auto upsert = prepare(db, kUpsertRecord);
  if (!upsert) return std::unexpected(upsert.error());
  for (const auto& record : items) {
    if (auto r = store_record(*upsert, record, scan); !r) return std::unexpected(r.error());
  }
  auto after = batch_figures(replica, scan, ids);
  if (!after) return std::unexpected(after.error());

  // Every record must be new to this scan and no id may come twice.
  CatalogFigures moved_figures = moved(*figures, *before, *after);
  const auto reached = static_cast<std::int64_t>(offset + count);
  if (moved_figures.rows != reached || moved_figures.bytes > kMaxCatalogBytes) return invalid();

  if (auto r = execute(db, "UPDATE photo_catalog_state SET processed=?1,saved_at=?2 WHERE id=1", reached, saved_at); !r)
    return std::unexpected(r.error());
  bool keep = true;
  if (reached == tot) {
    auto pruned = prune_photo_index(replica, scan, total);
    if (!pruned) return std::unexpected(pruned.error());
    // Rows of earlier scans are photos the library no longer has; a held
    // prune keeps them too, so that both come back if the library does.
    if (*pruned == PruneOutcome::Done) {
      if (auto r = execute(db, "DELETE FROM photo_catalog WHERE scan<>?1", scan); !r) return std::unexpected(r.error());
      // Rows dropped: the next batch counts the catalogue again.
      if (sqlite3_changes64(db.handle()) != 0) keep = false;
    }
  }
  if (auto r = commit(*tx); !r) {
    forget_figures(replica, kKeptFigures);
    return std::unexpected(r.error());
  }
  if (keep) {
    keep_figures(replica, kKeptFigures, std::move(moved_figures));
  } else {
    forget_figures(replica, kKeptFigures);
  }
  return photo_catalog_status(replica);
}

Result<json::Json> append_photo_catalog(Replica& replica, const Json& items, std::int64_t now) {
  if (!items.is_array() || items.size() > kMaxCatalogBatch || now < 1) return invalid();
  if (auto r = check_catalog_batch(items); !r) return std::unexpected(r.error());
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto state = read_state(db);
  if (!state) return std::unexpected(state.error());
  if (!*state || (*state)->processed != (*state)->total) return Json{{"added", 0}, {"complete", false}};
  const std::string scan = (*state)->scan;
  auto figures = catalog_figures(replica, scan);
  if (!figures) return std::unexpected(figures.error());
  const std::string ids = batch_ids(items);
  auto before = batch_figures(replica, scan, ids);
  if (!before) return std::unexpected(before.error());

  auto exists = prepare(db, "SELECT EXISTS(SELECT 1 FROM photo_catalog WHERE id=?1 AND scan=?2)");
  auto upsert = prepare(db, kUpsertRecord);
  if (!exists || !upsert) return std::unexpected(Error::Storage);
  std::int64_t added = 0;
  for (const auto& record : items) {
    const auto& id = record.at("id").get_ref<const std::string&>();
    if (auto r = rebind(*exists, id, scan); !r) return std::unexpected(r.error());
    auto present = single_int(*exists);
    if (!present) return std::unexpected(present.error());
    if (*present != 0) continue;
    if (auto r = store_record(*upsert, record, scan); !r) return std::unexpected(r.error());
    ++added;
  }
  auto after = batch_figures(replica, scan, ids);
  if (!after) return std::unexpected(after.error());
  CatalogFigures moved_figures = moved(*figures, *before, *after);
  if (moved_figures.bytes > kMaxCatalogBytes || (*state)->processed + added > static_cast<std::int64_t>(kMaxScanPhotos))
    return invalid();
  if (added > 0) {
    if (auto r = execute(db, "UPDATE photo_catalog_state SET processed=processed+?1,total=total+?1,saved_at=?2 WHERE id=1",
                         added, now);
        !r)
      return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) {
    forget_figures(replica, kKeptFigures);
    return std::unexpected(r.error());
  }
  keep_figures(replica, kKeptFigures, std::move(moved_figures));
  return Json{{"added", added}, {"complete", true}};
}

Result<std::optional<std::int64_t>> photo_catalog_newest(Replica& replica) {
  auto stmt = prepare(replica.db(),
                      "SELECT max(c.captured) FROM photo_catalog c JOIN photo_catalog_state s ON s.id=1 AND c.scan=s.scan");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::int64_t>();
  return stmt->column_optional_int64(0);
}

Result<std::optional<std::string>> current_scan(Replica& replica) {
  auto stmt = prepare(replica.db(), "SELECT scan FROM photo_catalog_state WHERE id=1");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column_text(0));
}

}  // namespace ostrel::worker::photos
