// Handing out batches for upload and settling them. A batch is one source's
// due rows of one account and one consent generation, oldest first, at most
// 100 rows and about 250,000 bytes; rows stay due until a finish settles
// them as synced, dropped or failed with the caller's retry time.
#include "sources/message_archive/archive_common.h"
#include "sources/message_archive/archive_handlers.h"
#include "protocol/field_access.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::message_archive {

namespace {

constexpr std::int64_t kBatchRows = 100;
constexpr std::int64_t kBatchBytes = 250'000;
constexpr std::int64_t kRowOverhead = 500;
constexpr std::size_t kMaxFinishKeys = 100;

// The rows of `source` ready for upload: unsettled, past their retry time,
// of the source's adopted generation (of its bound account on Instagram)
// and with no media download outstanding. ?1 source, ?2 now.
constexpr char kDue[] =
    "FROM archive_queue q JOIN archive_settings s ON s.source=q.source "
    "WHERE +q.source=?1 AND q.state IN ('pending','failed') AND (q.retry_at IS NULL OR q.retry_at<=?2) "
    "AND s.enabled=1 AND s.generation=q.generation AND (q.source<>'instagram' OR s.account_key=q.account_key) "
    "AND NOT EXISTS (SELECT 1 FROM archive_downloads d WHERE d.account_key=q.account_key AND d.row_key=q.row_key) ";
constexpr char kBatchOrder[] = "ORDER BY coalesce(q.sent_at,q.observed_at),q.row_key ";

json::Json nullable_text(const sqlite::Statement& stmt, int column) {
  auto v = stmt.column_optional_text(column);
  return v ? json::Json(*v) : json::Json(nullptr);
}

json::Json nullable_int(const sqlite::Statement& stmt, int column) {
  auto v = stmt.column_optional_int64(column);
  return v ? json::Json(*v) : json::Json(nullptr);
}

Result<json::Json> due(Replica& replica, const json::Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto now = fields::integer(fields, "now");
  if (!known_source(source) || !time_ok(now)) return std::unexpected(Error::InvalidPage);
  auto& db = replica.db();
  if (auto r = widen_page_cache(db); !r) return std::unexpected(r.error());
  json::Json empty{{"owner", replica.owner()}, {"accountKey", nullptr}, {"generation", nullptr},
                   {"rows", json::Json::array()}};
  auto first = prepare(db, std::string("SELECT q.account_key,q.generation ") + kDue + kBatchOrder + "LIMIT 1", source, now);
  if (!first) return std::unexpected(first.error());
  auto any = step_row(*first);
  if (!any) return std::unexpected(any.error());
  if (!*any) return empty;
  const std::string account = first->column_text(0);
  const std::int64_t generation = first->column_int64(1);

  auto stmt = prepare(db,
                      std::string("SELECT q.row_key,q.message_key,q.thread_key,q.kind,q.revision,q.provenance,"
                                  "q.observed_at,q.person_id,q.title,q.direction,q.sent_at,q.body,q.media,q.actor_key,"
                                  "q.emoji,q.attempts,length(CAST(q.media AS BLOB))+coalesce(length(CAST(q.title AS BLOB)),0)"
                                  "+coalesce(length(CAST(q.body AS BLOB)),0) ") +
                          kDue + "AND +q.account_key=?3 " + kBatchOrder + "LIMIT ?4",
                      source, now, account, kBatchRows);
  if (!stmt) return std::unexpected(stmt.error());
  json::Json rows = json::Json::array();
  std::int64_t size = 0;
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    size += stmt->column_int64(16) + kRowOverhead;
    if (!rows.empty() && size > kBatchBytes) break;
    auto media = decode(stmt->column_text(12));
    if (!media) return std::unexpected(Error::Storage);
    json::Json reaction = nullptr;
    if (!stmt->is_null(13)) reaction = {{"actorKey", stmt->column_text(13)}, {"emoji", nullable_text(*stmt, 14)}};
    rows.push_back({{"rowKey", stmt->column_text(0)},
                    {"messageKey", stmt->column_text(1)},
                    {"threadKey", stmt->column_text(2)},
                    {"kind", stmt->column_text(3)},
                    {"revision", stmt->column_int64(4)},
                    {"provenance", stmt->column_text(5)},
                    {"observedAt", stmt->column_int64(6)},
                    {"personId", nullable_text(*stmt, 7)},
                    {"title", nullable_text(*stmt, 8)},
                    {"direction", nullable_text(*stmt, 9)},
                    {"sentAt", nullable_int(*stmt, 10)},
                    {"text", nullable_text(*stmt, 11)},
                    {"media", std::move(*media)},
                    {"reaction", std::move(reaction)},
                    {"attempts", stmt->column_int64(15)}});
  }
  return json::Json{{"owner", replica.owner()}, {"accountKey", account}, {"generation", generation}, {"rows", std::move(rows)}};
}

Result<json::Json> finish_rows(Replica& replica, const json::Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto account = fields::optional_text(fields, "account_key");
  const auto generation = fields::optional_integer(fields, "generation");
  const auto& keys = fields.at("keys");
  const auto& outcome = fields::text(fields, "outcome");
  const auto retry_at = fields::optional_integer(fields, "retry_at");
  const auto now = fields::integer(fields, "now");
  if (!known_source(source) || keys.empty() || keys.size() > kMaxFinishKeys || !time_ok(now) ||
      (account && !key_shape(*account))) {
    return std::unexpected(Error::InvalidPage);
  }
  for (const auto& key : keys) {
    if (!key_shape(key.get_ref<const std::string&>())) return std::unexpected(Error::InvalidPage);
  }
  const bool failed = outcome == "failed";
  if (!failed && outcome != "synced" && outcome != "dropped") return std::unexpected(Error::InvalidPage);
  if (failed != retry_at.has_value()) return std::unexpected(Error::InvalidPage);
  if (failed && (*retry_at <= now || *retry_at > now + kWeek)) return std::unexpected(Error::InvalidPage);

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  // ?1 row key, ?2 source, ?3 account key or NULL, ?4 generation or NULL.
  constexpr char kMatch[] =
      "row_key=?1 AND source=?2 AND (?3 IS NULL OR account_key=?3) AND (?4 IS NULL OR generation=?4) "
      "AND state IN ('pending','failed')";
  auto update = db.prepare(
      failed ? std::string("UPDATE archive_queue SET state='failed',attempts=attempts+1,retry_at=?5,updated_at=?6 WHERE ") + kMatch
             : std::string("UPDATE archive_queue SET state=?5,body=NULL,title=NULL,emoji=NULL,"
                           "media=CASE WHEN source IN ('whatsapp','telegram') THEN media ELSE '[]' END,retry_at=NULL,"
                           "updated_at=?6 WHERE ") + kMatch);
  auto known = db.prepare(std::string("INSERT OR IGNORE INTO archive_known(source,account_key,thread_key) "
                                      "SELECT source,account_key,thread_key FROM archive_queue WHERE ") + kMatch);
  if (!update || !known) return std::unexpected(Error::Storage);
  std::int64_t changed = 0;
  for (const auto& key : keys) {
    const auto& row_key = key.get_ref<const std::string&>();
    if (outcome == "synced") {
      if (auto r = run_bound(db, *known, row_key, source, account, generation); !r) return std::unexpected(r.error());
    }
    auto n = failed ? run_bound(db, *update, row_key, source, account, generation, *retry_at, now)
                    : run_bound(db, *update, row_key, source, account, generation, outcome, now);
    if (!n) return std::unexpected(n.error());
    changed += *n;
  }
  if (outcome == "synced" && changed > 0) {
    if (auto r = execute(db, "UPDATE archive_settings SET synced=synced+?2 WHERE source=?1", source, changed); !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return json::Json{{"owner", replica.owner()}, {"changed", changed}};
}

}  // namespace

void add_upload_commands(Handlers& handlers) {
  handlers.add(Command::archive_due, due);
  handlers.add(Command::archive_finish, finish_rows);
}

}  // namespace ostrel::worker::message_archive
