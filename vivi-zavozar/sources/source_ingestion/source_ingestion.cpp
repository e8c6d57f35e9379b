#include "sources/source_ingestion/source_ingestion.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/crypto.h"
#include "protocol/handlers.h"
#include "sources/source_snapshots/snapshot_checks.h"
#include "sources/source_snapshots/source_snapshots.h"
#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker {

namespace source_ingestion {

namespace {

using json::Json;

std::unexpected<Error> fail(Error error) { return std::unexpected(error); }

bool ingestion_source(std::string_view source) {
  static constexpr std::array<std::string_view, 5> kSources = {"messages", "whatsapp", "telegram", "signal",
                                                               "instagram"};
  return std::find(kSources.begin(), kSources.end(), source) != kSources.end();
}

bool job_id(const std::string& job) {
  return !job.empty() && job.size() <= kMaxJobIdBytes && job.find('\0') == std::string::npos;
}

// The job record's columns must hold what the record needs.
bool typed(const sqlite::Statement& stmt, int column, sqlite::ColumnType type, bool nullable = false) {
  auto actual = stmt.column_type(column);
  return actual == type || (nullable && actual == sqlite::ColumnType::Null);
}

Json optional_int(const sqlite::Statement& stmt, int column) {
  return stmt.is_null(column) ? Json(nullptr) : Json(stmt.column_int64(column));
}

const Json* job_of(const Json& record) {
  const auto& job = record.at("job");
  return job.is_null() ? nullptr : &job;
}

}  // namespace

std::int64_t retry_delay(std::int64_t attempts) {
  if (attempts < 0) attempts = 0;
  return std::min<std::int64_t>(std::int64_t{1} << std::min<std::int64_t>(attempts, 6), kMaxRetryDelaySeconds);
}

Result<void> initialize_source_ingestion(Replica& replica) {
  if (!create_schema(replica, 
          "CREATE TABLE IF NOT EXISTS source_ingestion_jobs(id TEXT PRIMARY KEY,source TEXT NOT NULL,state TEXT NOT NULL,"
          "started_at INTEGER NOT NULL,updated_at INTEGER NOT NULL,payload TEXT,payload_hash TEXT,observed_at INTEGER,"
          "attempts INTEGER NOT NULL DEFAULT 0,retry_at INTEGER);"
          "CREATE TABLE IF NOT EXISTS source_ingestion_heads(source TEXT PRIMARY KEY,job TEXT NOT NULL);")) {
    return fail(Error::Storage);
  }
  return {};
}

Result<Json> source_ingestion_job(Replica& replica, const std::string& job) {
  auto stmt = prepare(replica.db(),
                      "SELECT id,source,state,started_at,updated_at,observed_at,attempts,retry_at,payload_hash "
                      "FROM source_ingestion_jobs WHERE id=?1",
                      job);
  if (!stmt) return fail(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return fail(row.error());
  if (!*row) return Json{{"job", nullptr}};
  using sqlite::ColumnType;
  const auto& s = *stmt;
  if (!typed(s, 0, ColumnType::Text) || !typed(s, 1, ColumnType::Text) || !typed(s, 2, ColumnType::Text) ||
      !typed(s, 3, ColumnType::Integer) || !typed(s, 4, ColumnType::Integer) || !typed(s, 5, ColumnType::Integer, true) ||
      !typed(s, 6, ColumnType::Integer) || !typed(s, 7, ColumnType::Integer, true) || !typed(s, 8, ColumnType::Text, true)) {
    return fail(Error::Storage);
  }
  return Json{{"job",
               {{"id", s.column_text(0)},
                {"source", s.column_text(1)},
                {"state", s.column_text(2)},
                {"startedAt", s.column_int64(3)},
                {"updatedAt", s.column_int64(4)},
                {"observedAt", optional_int(s, 5)},
                {"attempts", s.column_int64(6)},
                {"retryAt", optional_int(s, 7)},
                {"payloadHash", s.is_null(8) ? Json(nullptr) : Json(s.column_text(8))},
                {"accountScope", "local_device"},
                {"capability", "metadata"}}}};
}

Result<Json> source_ingestion_status(Replica& replica, const std::string& source) {
  if (!ingestion_source(source)) return fail(Error::InvalidPage);
  std::string head;
  {
    auto stmt = prepare(replica.db(), "SELECT job FROM source_ingestion_heads WHERE source=?1", source);
    if (!stmt) return fail(stmt.error());
    auto row = step_row(*stmt);
    if (!row) return fail(row.error());
    if (!*row) return Json{{"job", nullptr}};
    head = stmt->column_text(0);
  }
  return source_ingestion_job(replica, head);
}

Result<Json> begin_source_ingestion(Replica& replica, const std::string& job, const std::string& source, std::int64_t now) {
  if (!job_id(job) || !ingestion_source(source) || !valid_time(now)) return fail(Error::InvalidPage);
  auto& db = replica.db();
  std::optional<std::string> existing;
  {
    auto stmt = prepare(db, "SELECT source FROM source_ingestion_jobs WHERE id=?1", job);
    if (!stmt) return fail(stmt.error());
    auto row = step_row(*stmt);
    if (!row) return fail(row.error());
    if (*row) existing = stmt->column_text(0);
  }
  // A repeated begin of the same job changes nothing, whatever its state.
  if (existing) {
    if (*existing != source) return fail(Error::OperationConflict);
    return source_ingestion_job(replica, job);
  }
  auto tx = begin_deferred(db);
  if (!tx) return fail(tx.error());
  if (auto r = execute(db,
                       "UPDATE source_ingestion_jobs SET state='superseded',payload=NULL,retry_at=NULL,updated_at=?2 "
                       "WHERE id=(SELECT job FROM source_ingestion_heads WHERE source=?1) "
                       "AND state IN ('collecting','pending','failed')",
                       source, now);
      !r) {
    return fail(r.error());
  }
  if (auto r = execute(db,
                       "INSERT INTO source_ingestion_jobs(id,source,state,started_at,updated_at) "
                       "VALUES(?1,?2,'collecting',?3,?3)",
                       job, source, now);
      !r) {
    return fail(r.error());
  }
  if (auto r = execute(db,
                       "INSERT INTO source_ingestion_heads(source,job) VALUES(?1,?2) "
                       "ON CONFLICT(source) DO UPDATE SET job=excluded.job",
                       source, job);
      !r) {
    return fail(r.error());
  }
  if (auto r = execute(db,
                       "DELETE FROM source_ingestion_jobs WHERE source=?1 AND id NOT IN (SELECT id FROM "
                       "source_ingestion_jobs WHERE source=?1 ORDER BY started_at DESC,rowid DESC LIMIT 20) "
                       "AND id NOT IN (SELECT job FROM source_ingestion_heads)",
                       source);
      !r) {
    return fail(r.error());
  }
  if (auto r = commit(*tx); !r) return fail(r.error());
  return source_ingestion_job(replica, job);
}

Result<Json> stage_source_ingestion(Replica& replica, const std::string& job, const Json& snapshot, std::int64_t now) {
  if (!valid_time(now)) return fail(Error::InvalidPage);
  auto checked = source_snapshots::checked_snapshot(snapshot);
  if (!checked) return fail(checked.error());
  const std::string hash = crypto::sha256_hex(checked->body);

  auto current = source_ingestion_job(replica, job);
  if (!current) return fail(current.error());
  const Json* record = job_of(*current);
  if (record == nullptr || record->at("source") != checked->source) return fail(Error::OperationConflict);
  if (const auto& staged = record->at("payloadHash"); !staged.is_null()) {
    if (staged != hash) return fail(Error::OperationConflict);
    return current;
  }

  auto& db = replica.db();
  if (auto r = execute(db,
                       "UPDATE source_ingestion_jobs SET state='pending',payload=?2,payload_hash=?3,observed_at=?4,"
                       "updated_at=?5 WHERE id=?1 AND state='collecting' AND "
                       "id=(SELECT job FROM source_ingestion_heads WHERE source=?6)",
                       job, checked->body, hash, checked->checked_at, now, checked->source);
      !r) {
    return fail(r.error());
  }
  if (db.changes() != 1) return fail(Error::OperationConflict);
  return source_ingestion_job(replica, job);
}

namespace {

// The import: the payload becomes the source's snapshot and the job
// completes, together or not at all.
Result<void> import_payload(sqlite::Database& db, const std::string& job, const std::string& source,
                            std::int64_t observed_at, const std::string& payload, std::int64_t now) {
  auto tx = begin_deferred(db);
  if (!tx) return fail(tx.error());
  if (auto r = execute(db, source_snapshots::kUpsertSnapshot, source, observed_at, payload); !r) return r;
  if (auto r = execute(db,
                       "UPDATE source_ingestion_jobs SET state='completed',payload=NULL,retry_at=NULL,updated_at=?2 "
                       "WHERE id=?1",
                       job, now);
      !r) {
    return r;
  }
  return commit(*tx);
}

}  // namespace

Result<Json> apply_source_ingestion(Replica& replica, const std::string& job, std::int64_t now) {
  if (!valid_time(now)) return fail(Error::InvalidPage);
  auto current = source_ingestion_job(replica, job);
  if (!current) return fail(current.error());
  const Json* record = job_of(*current);
  if (record == nullptr) return fail(Error::InvalidPage);
  const auto& state = record->at("state").get_ref<const std::string&>();
  if (state == "completed") return current;
  if (state != "pending" && state != "failed") return fail(Error::OperationConflict);
  if (const auto& retry_at = record->at("retryAt"); retry_at.is_number_integer() && now < retry_at.get<std::int64_t>()) {
    return current;
  }
  const std::string source = record->at("source").get<std::string>();

  auto& db = replica.db();
  std::string payload;
  {
    auto stmt = prepare(db,
                        "SELECT payload FROM source_ingestion_jobs WHERE id=?1 AND "
                        "id=(SELECT job FROM source_ingestion_heads WHERE source=?2)",
                        job, source);
    if (!stmt) return fail(stmt.error());
    auto row = step_row(*stmt);
    if (!row || !*row || stmt->is_null(0)) return fail(Error::Storage);
    payload = stmt->column_text(0);
  }
  const auto& observed_at = record->at("observedAt");
  if (!observed_at.is_number_integer()) return fail(Error::InvalidPage);

  if (import_payload(db, job, source, observed_at.get<std::int64_t>(), payload, now)) {
    return source_ingestion_job(replica, job);
  }
  // A failed import is recorded on the job, not reported as the command's
  // failure; `now` is at most kMaxUnixTime, so adding the delay cannot overflow.
  const std::int64_t retry_at = now + retry_delay(record->at("attempts").get<std::int64_t>());
  if (auto r = execute(db,
                       "UPDATE source_ingestion_jobs SET state='failed',attempts=attempts+1,retry_at=?2,updated_at=?3 "
                       "WHERE id=?1",
                       job, retry_at, now);
      !r) {
    return fail(r.error());
  }
  return source_ingestion_job(replica, job);
}

Result<Json> cancel_source_ingestion(Replica& replica, const std::string& job, std::int64_t now) {
  if (!valid_time(now)) return fail(Error::InvalidPage);
  if (auto r = execute(replica.db(),
                       "UPDATE source_ingestion_jobs SET state='cancelled',payload=NULL,retry_at=NULL,updated_at=?2 "
                       "WHERE id=?1 AND state IN ('collecting','pending','failed')",
                       job, now);
      !r) {
    return fail(r.error());
  }
  return source_ingestion_job(replica, job);
}

}  // namespace source_ingestion

void register_source_ingestion_handlers(Handlers& handlers) {
  using json::Json;
  auto text = [](const Json& fields, const char* key) { return fields.at(key).get<std::string>(); };
  auto now = [](const Json& fields) { return fields.at("now").get<std::int64_t>(); };
  handlers.add(Command::source_ingestion_status, [=](Replica& replica, const Json& fields) {
    return source_ingestion::source_ingestion_status(replica, text(fields, "source"));
  });
  handlers.add(Command::begin_source_ingestion, [=](Replica& replica, const Json& fields) {
    return source_ingestion::begin_source_ingestion(replica, text(fields, "job"), text(fields, "source"), now(fields));
  });
  handlers.add(Command::stage_source_ingestion, [=](Replica& replica, const Json& fields) {
    return source_ingestion::stage_source_ingestion(replica, text(fields, "job"), fields.at("snapshot"), now(fields));
  });
  handlers.add(Command::apply_source_ingestion, [=](Replica& replica, const Json& fields) {
    return source_ingestion::apply_source_ingestion(replica, text(fields, "job"), now(fields));
  });
  handlers.add(Command::cancel_source_ingestion, [=](Replica& replica, const Json& fields) {
    return source_ingestion::cancel_source_ingestion(replica, text(fields, "job"), now(fields));
  });
}

}  // namespace ostrel::worker
