// The control surface of the archive: switching a source on and off,
// adopting the owner's consent generation, revoking a source whose consent
// has moved on, recording runs, and the status row of each source.
#include <algorithm>

#include "sources/message_archive/archive_common.h"
#include "sources/message_archive/archive_handlers.h"
#include "sources/message_archive/archive_keys.h"
#include "protocol/field_access.h"
#include "store/statements.h"
#include "text/text_rules.h"

namespace ostrel::worker::message_archive {

namespace {

constexpr std::int64_t kBackfill = 7'776'000;  // 90 days

constexpr std::array<std::string_view, 13> kRunErrors = {
    "offline",        "rejected",         "rate_limited",     "needs_consent",      "not_available",
    "quota_exceeded", "consent_fenced",   "consent_revoked",  "account_changed",    "instagram_paused",
    "server_unavailable", "source_unavailable", "unsupported_schema"};

json::Json optional_int(const sqlite::Statement& stmt, int column) {
  auto v = stmt.column_optional_int64(column);
  return v ? json::Json(*v) : json::Json(nullptr);
}

json::Json optional_text(const sqlite::Statement& stmt, int column) {
  auto v = stmt.column_optional_text(column);
  return v ? json::Json(*v) : json::Json(nullptr);
}

Result<json::Json> settings(Replica& replica, const json::Json& fields) {
  const auto source = fields::optional_text(fields, "source");
  const auto& operation = fields::text(fields, "operation");
  const auto now = fields::integer(fields, "now");
  if (!time_ok(now)) return std::unexpected(Error::InvalidPage);
  json::Json rows = json::Json::array();
  if (operation == "get") {
    for (auto s : kSources) {
      if (source && *source != s) continue;
      auto row = status_row(replica, s);
      if (!row) return std::unexpected(row.error());
      rows.push_back(std::move(*row));
    }
    return json::Json{{"owner", replica.owner()}, {"sources", std::move(rows)}};
  }
  if (!source || !known_source(*source)) return std::unexpected(Error::InvalidPage);
  if (operation != "enable" && operation != "disable" && operation != "purged") {
    return std::unexpected(Error::InvalidPage);
  }
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = execute(db, "INSERT OR IGNORE INTO archive_settings(source,updated_at) VALUES(?1,?2)", *source, now); !r) {
    return std::unexpected(r.error());
  }
  Result<void> changed;
  if (operation == "enable") {
    changed = execute(db,
                      "UPDATE archive_settings SET enabled=1,backfill_from=coalesce(backfill_from,?2-?3),updated_at=?2 "
                      "WHERE source=?1",
                      *source, now, kBackfill);
  } else if (operation == "disable") {
    changed = execute(db,
                      "UPDATE archive_settings SET enabled=0,backfill_from=NULL,cursor=NULL,purge_pending=1,"
                      "last_error=NULL,synced=0,generation=NULL,history_partial=0,unavailable=0,account_key=NULL,"
                      "updated_at=?2 WHERE source=?1",
                      *source, now);
    if (changed) {
      if (auto n = forget(db, *source); !n) changed = std::unexpected(n.error());
    }
  } else {
    changed = execute(db, "UPDATE archive_settings SET purge_pending=0,updated_at=?2 WHERE source=?1", *source, now);
  }
  if (!changed) return std::unexpected(changed.error());
  // Built before the commit: once the change is stored, the reply is sure.
  auto row = status_row(replica, *source);
  if (!row) return std::unexpected(row.error());
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  rows.push_back(std::move(*row));
  return json::Json{{"owner", replica.owner()}, {"sources", std::move(rows)}};
}

Result<json::Json> consented(Replica& replica, const json::Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto generation = fields::integer(fields, "generation");
  const auto now = fields::integer(fields, "now");
  if (!known_source(source) || generation < 1 || generation > kMaxSafeInteger || !time_ok(now)) {
    return std::unexpected(Error::InvalidPage);
  }
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto bound = bound_account(db, source);
  if (!bound) return std::unexpected(bound.error());
  bool adopted = false;
  if (source != "instagram" || *bound) {
    if (auto r = execute(db,
                         "UPDATE archive_settings SET generation=?2,updated_at=?3 "
                         "WHERE source=?1 AND enabled=1 AND generation IS NULL",
                         source, generation, now);
        !r) {
      return std::unexpected(r.error());
    }
    adopted = db.changes() == 1;
    if (adopted) {
      auto stamped = execute(db,
                             "UPDATE archive_queue SET generation=?2 WHERE source=?1 AND generation IS NULL "
                             "AND (?3 IS NULL OR account_key=?3)",
                             source, generation, *bound);
      if (!stamped) return std::unexpected(stamped.error());
    }
  }
  auto row = status_row(replica, source);
  if (!row) return std::unexpected(row.error());
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return json::Json{{"owner", replica.owner()}, {"adopted", adopted}, {"source", std::move(*row)}};
}

Result<json::Json> fenced(Replica& replica, const json::Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto generation = fields::integer(fields, "generation");
  const auto now = fields::integer(fields, "now");
  if (!known_source(source) || generation < 0 || generation > kMaxSafeInteger || !time_ok(now)) {
    return std::unexpected(Error::InvalidPage);
  }
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto adopted = current_generation(db, source);
  if (!adopted) return std::unexpected(adopted.error());
  bool revoked = *adopted && generation > **adopted;
  std::int64_t dropped = 0;
  if (revoked) {
    if (auto r = execute(db,
                         "UPDATE archive_settings SET enabled=0,backfill_from=NULL,cursor=NULL,generation=NULL,"
                         "history_partial=0,unavailable=0,account_key=NULL,last_error='consent_revoked',updated_at=?2 "
                         "WHERE source=?1",
                         source, now);
        !r) {
      return std::unexpected(r.error());
    }
    auto n = forget(db, source);
    if (!n) return std::unexpected(n.error());
    dropped = *n;
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return json::Json{{"owner", replica.owner()}, {"revoked", revoked}, {"dropped", dropped}};
}

Result<json::Json> record_run(Replica& replica, const json::Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto now = fields::integer(fields, "now");
  const auto error = fields::optional_text(fields, "error");
  if (!known_source(source) || !time_ok(now)) return std::unexpected(Error::InvalidPage);
  if (error && std::find(kRunErrors.begin(), kRunErrors.end(), *error) == kRunErrors.end()) {
    return std::unexpected(Error::InvalidPage);
  }
  if (auto r = execute(replica.db(),
                       "UPDATE archive_settings SET last_run_at=?2,last_error=?3,"
                       "last_success_at=CASE WHEN ?3 IS NULL THEN ?2 ELSE last_success_at END WHERE source=?1",
                       source, now, error);
      !r) {
    return std::unexpected(r.error());
  }
  return status_row(replica, source);
}

}  // namespace

void add_settings_commands(Handlers& handlers) {
  handlers.add(Command::archive_settings, settings);
  handlers.add(Command::archive_consented, consented);
  handlers.add(Command::archive_fenced, fenced);
  handlers.add(Command::archive_record_run, record_run);
}

bool known_source(std::string_view source) { return std::find(kSources.begin(), kSources.end(), source) != kSources.end(); }

bool key_shape(std::string_view key) {
  return key.size() == 64 &&
         std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool controls_free_except_breaks(std::string_view text) {
  auto points = text::code_points(text);
  return points && std::none_of(points->begin(), points->end(), [](char32_t c) {
           return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7f && c <= 0x9f);
         });
}

Result<std::optional<std::int64_t>> current_generation(sqlite::Database& db, std::string_view source) {
  auto stmt = prepare(db, "SELECT generation FROM archive_settings WHERE source=?1 AND enabled=1", source);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::int64_t>();
  return stmt->column_optional_int64(0);
}

Result<std::optional<std::string>> bound_account(sqlite::Database& db, std::string_view source) {
  auto stmt = prepare(db, "SELECT account_key FROM archive_settings WHERE source=?1", source);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return stmt->column_optional_text(0);
}

Result<bool> source_enabled(sqlite::Database& db, std::string_view source) {
  auto n = single_int(db, "SELECT count(*) FROM archive_settings WHERE source=?1 AND enabled=1", source);
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

Result<std::int64_t> forget(sqlite::Database& db, std::string_view source) {
  if (auto r = execute(db, "DELETE FROM archive_queue WHERE source=?1", source); !r) return std::unexpected(r.error());
  const std::int64_t deleted = db.changes();
  for (const char* sql : {"DELETE FROM archive_downloads WHERE source=?1", "DELETE FROM archive_known WHERE source=?1",
                          "DELETE FROM archive_thread_relinks WHERE source=?1",
                          "DELETE FROM archive_helper_checkpoints WHERE source=?1"}) {
    if (auto r = execute(db, sql, source); !r) return std::unexpected(r.error());
  }
  return deleted;
}

Result<json::Json> status_row(Replica& replica, std::string_view source) {
  auto& db = replica.db();
  json::Json row{{"source", source},          {"enabled", false},        {"backfillFrom", nullptr},
                 {"cursor", nullptr},         {"purgePending", false},   {"lastRunAt", nullptr},
                 {"lastSuccessAt", nullptr},  {"lastError", nullptr},    {"synced", 0},
                 {"generation", nullptr},     {"historyPartial", false}, {"unavailableMedia", 0}};
  auto stmt = prepare(db,
                      "SELECT enabled,backfill_from,cursor,purge_pending,last_run_at,last_success_at,last_error,synced,"
                      "generation,history_partial,unavailable,account_key FROM archive_settings WHERE source=?1",
                      source);
  if (!stmt) return std::unexpected(stmt.error());
  auto found = step_row(*stmt);
  if (!found) return std::unexpected(found.error());
  std::optional<std::string> bound;
  if (*found) {
    row["enabled"] = stmt->column_int64(0) == 1;
    row["backfillFrom"] = optional_int(*stmt, 1);
    row["cursor"] = optional_text(*stmt, 2);
    row["purgePending"] = stmt->column_int64(3) == 1;
    row["lastRunAt"] = optional_int(*stmt, 4);
    row["lastSuccessAt"] = optional_int(*stmt, 5);
    row["lastError"] = optional_text(*stmt, 6);
    row["synced"] = stmt->column_int64(7);
    row["generation"] = optional_int(*stmt, 8);
    row["historyPartial"] = stmt->column_int64(9) == 1;
    row["unavailableMedia"] = stmt->column_int64(10);
    bound = stmt->column_optional_text(11);
  }
  auto pending = single_int(db, "SELECT count(*) FROM archive_queue WHERE source=?1 AND state IN ('pending','failed')",
                            source);
  auto downloads = single_int(db, "SELECT count(*) FROM archive_downloads WHERE source=?1", source);
  // NULL on either side counts as a value of its own.
  auto stale = single_int(db,
                          "SELECT count(*) FROM archive_queue WHERE source=?1 AND state IN ('pending','failed') "
                          "AND generation IS NOT (SELECT generation FROM archive_settings WHERE source=?1)",
                          source);
  if (!pending || !downloads || !stale) return std::unexpected(Error::Storage);
  row["pending"] = *pending;
  row["pendingDownloads"] = *downloads;
  row["staleGeneration"] = *stale;
  if (bound) {
    row["accountKey"] = *bound;
  } else if (source == "instagram") {
    row["accountKey"] = nullptr;
  } else {
    auto secret = replica.reply_key();
    if (!secret) return std::unexpected(secret.error());
    row["accountKey"] = account_key(secret->view(), source, "");
  }
  return row;
}

}  // namespace ostrel::worker::message_archive
