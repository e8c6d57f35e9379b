// The archive's tables and how an older store is brought up to date: four
// columns added to the settings over time, the settings and downloads
// rebuilt once their checks must take "telegram", the queue rebuilt once
// with checks that compare value by value, and the three tables of
// the first layout folded into the queue, the known conversations and the
// relinks under each source's local account, then dropped.
#include <string>

#include "sources/message_archive/archive_common.h"
#include "sources/message_archive/archive_keys.h"
#include "sources/message_archive/message_archive.h"
#include "store/schema_batch.h"
#include "store/statements.h"

namespace ostrel::worker {

namespace {

using namespace message_archive;

constexpr char kSettingsSource[] =
    "source TEXT PRIMARY KEY CHECK(source IN ('imessage','whatsapp','instagram','telegram')),"
    "enabled INTEGER NOT NULL DEFAULT 0,backfill_from INTEGER,cursor TEXT,purge_pending INTEGER NOT NULL DEFAULT 0,"
    "last_run_at INTEGER,last_success_at INTEGER,last_error TEXT,synced INTEGER NOT NULL DEFAULT 0,"
    "updated_at INTEGER NOT NULL";
constexpr char kSettingsLater[] =
    ",generation INTEGER,history_partial INTEGER NOT NULL DEFAULT 0,unavailable INTEGER NOT NULL DEFAULT 0,"
    "account_key TEXT";
constexpr char kSettingsColumns[] =
    "source,enabled,backfill_from,cursor,purge_pending,last_run_at,last_success_at,last_error,synced,updated_at,"
    "generation,history_partial,unavailable,account_key";
constexpr char kDownloadsTable[] =
    "archive_downloads(account_key TEXT NOT NULL,row_key TEXT NOT NULL,position INTEGER NOT NULL,"
    "source TEXT NOT NULL,kind TEXT NOT NULL CHECK(kind IN ('photo','video','telegram')),url TEXT NOT NULL,"
    "attempts INTEGER NOT NULL DEFAULT 0,retry_at INTEGER,created_at INTEGER NOT NULL,"
    "PRIMARY KEY(account_key,row_key,position))";
// The queue's checks compare with each allowed value in turn: a check of a
// list of three or more values ("kind IN (...)") makes SQLite build a
// temporary index of the list at every write, two per row of a batch.
constexpr char kQueueTable[] =
    "archive_queue(account_key TEXT NOT NULL,row_key TEXT NOT NULL,source TEXT NOT NULL,"
    "message_key TEXT NOT NULL,thread_key TEXT NOT NULL,"
    "kind TEXT NOT NULL CHECK(kind='upsert' OR kind='delete' OR kind='reaction'),revision INTEGER NOT NULL,"
    "provenance TEXT NOT NULL CHECK(provenance IN ('history','live')),actor_key TEXT,emoji TEXT,person_id TEXT,"
    "title TEXT,direction TEXT CHECK(direction IS NULL OR direction IN ('in','out')),sent_at INTEGER,body TEXT,"
    "media TEXT NOT NULL,generation INTEGER,observed_at INTEGER NOT NULL,"
    "state TEXT NOT NULL CHECK(state='pending' OR state='failed' OR state='synced' OR state='dropped'),"
    "attempts INTEGER NOT NULL DEFAULT 0,retry_at INTEGER,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL,"
    "PRIMARY KEY(account_key,row_key))";
// Settled rows by their last change, so that the week's clean-up at every
// enqueue reads the rows it removes instead of the whole queue.
constexpr char kQueueIndexes[] =
    "CREATE INDEX IF NOT EXISTS archive_queue_due ON archive_queue(source,state,generation,retry_at);"
    "CREATE INDEX IF NOT EXISTS archive_queue_message ON archive_queue(account_key,message_key);"
    "CREATE INDEX IF NOT EXISTS archive_queue_settled ON archive_queue(state,updated_at);";
constexpr char kQueueColumns[] =
    "account_key,row_key,source,message_key,thread_key,kind,revision,provenance,actor_key,emoji,person_id,title,"
    "direction,sent_at,body,media,generation,observed_at,state,attempts,retry_at,created_at,updated_at";
constexpr char kDownloadsColumns[] = "account_key,row_key,position,source,kind,url,attempts,retry_at,created_at";

Result<void> run(sqlite::Database& db, const std::string& sql) {
  if (!db.exec(sql)) return std::unexpected(Error::Storage);
  return {};
}

Result<std::string> definition(sqlite::Database& db, std::string_view table) {
  auto stmt = prepare(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?1", table);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row || !*row) return std::unexpected(Error::Storage);
  return stmt->column_text(0);
}

// Renames `table`, creates it anew from `create` and copies `columns` over.
Result<void> rebuild(sqlite::Database& db, const std::string& table, const std::string& create,
                     const std::string& columns) {
  return run(db, "ALTER TABLE " + table + " RENAME TO " + table + "_v1;" + create + ";INSERT INTO " + table + "(" +
                     columns + ") SELECT " + columns + " FROM " + table + "_v1;DROP TABLE " + table + "_v1;");
}

// The first layout's messages, known threads and relinks, each under the
// local account of its source. A media text that is not a JSON array (a
// NULL one included) folds as an empty list, so the row is kept and can
// still be handed out.
Result<void> fold_first_layout(Replica& replica) {
  auto& db = replica.db();
  auto secret = replica.reply_key();
  if (!secret) return std::unexpected(Error::Storage);
  auto threads = table_exists(db, "archive_threads");
  auto relinks = table_exists(db, "archive_relinks");
  if (!threads || !relinks) return std::unexpected(Error::Storage);
  for (auto source : kSources) {
    const std::string local = account_key(secret->view(), source, "");
    if (auto r = execute(db,
                         "INSERT OR IGNORE INTO archive_queue(account_key,row_key,source,message_key,thread_key,kind,"
                         "revision,provenance,person_id,title,direction,sent_at,body,media,generation,observed_at,state,"
                         "attempts,retry_at,created_at,updated_at) "
                         "SELECT ?1,message_key,source,message_key,thread_key,'upsert',0,'history',person_id,title,"
                         "direction,sent_at,body,CASE WHEN json_valid(media) AND json_type(media)='array' THEN media "
                         "ELSE '[]' END,NULL,created_at,state,attempts,retry_at,created_at,updated_at "
                         "FROM archive_messages WHERE source=?2",
                         local, source);
        !r) {
      return r;
    }
    if (auto r = execute(db,
                         "INSERT OR IGNORE INTO archive_known(source,account_key,thread_key) "
                         "SELECT DISTINCT ?2,?1,thread_key FROM archive_messages WHERE source=?2 AND state='synced'",
                         local, source);
        !r) {
      return r;
    }
    if (*threads) {
      if (auto r = execute(db,
                           "INSERT OR IGNORE INTO archive_known(source,account_key,thread_key) "
                           "SELECT ?2,?1,thread_key FROM archive_threads WHERE source=?2",
                           local, source);
          !r) {
        return r;
      }
    }
    if (*relinks) {
      if (auto r = execute(db,
                           "INSERT OR IGNORE INTO archive_thread_relinks(source,account_key,thread_key,person_id,"
                           "updated_at) SELECT ?2,?1,thread_key,person_id,updated_at FROM archive_relinks WHERE source=?2",
                           local, source);
          !r) {
        return r;
      }
    }
  }
  if (auto r = run(db, "DROP TABLE archive_messages"); !r) return r;
  if (*threads) {
    if (auto r = run(db, "DROP TABLE archive_threads"); !r) return r;
  }
  if (*relinks) return run(db, "DROP TABLE archive_relinks");
  return {};
}

Result<void> migrate(Replica& replica) {
  auto& db = replica.db();
  static constexpr std::pair<const char*, const char*> kLaterColumns[] = {
      {"generation", "INTEGER"},
      {"history_partial", "INTEGER NOT NULL DEFAULT 0"},
      {"unavailable", "INTEGER NOT NULL DEFAULT 0"},
      {"account_key", "TEXT"},
  };
  for (const auto& [column, declaration] : kLaterColumns) {
    auto present = has_column(db, "archive_settings", column);
    if (!present) return std::unexpected(present.error());
    if (!*present) {
      if (auto r = run(db, std::string("ALTER TABLE archive_settings ADD COLUMN ") + column + " " + declaration); !r) {
        return r;
      }
    }
  }
  auto settings = definition(db, "archive_settings");
  if (!settings) return std::unexpected(settings.error());
  if (settings->find("'telegram'") == std::string::npos) {
    if (auto r = rebuild(db, "archive_settings",
                         std::string("CREATE TABLE archive_settings(") + kSettingsSource + kSettingsLater + ")",
                         kSettingsColumns);
        !r) {
      return r;
    }
  }
  auto downloads = definition(db, "archive_downloads");
  if (!downloads) return std::unexpected(downloads.error());
  if (downloads->find("'telegram'") == std::string::npos) {
    if (auto r = rebuild(db, "archive_downloads", std::string("CREATE TABLE ") + kDownloadsTable, kDownloadsColumns); !r) {
      return r;
    }
  }
  auto queue = definition(db, "archive_queue");
  if (!queue) return std::unexpected(queue.error());
  if (queue->find("kind IN (") != std::string::npos) {
    // The old table's indexes leave with it.
    if (auto r = rebuild(db, "archive_queue", std::string("CREATE TABLE ") + kQueueTable, kQueueColumns); !r) return r;
    if (auto r = run(db, kQueueIndexes); !r) return r;
  }
  auto legacy = table_exists(db, "archive_messages");
  if (!legacy) return std::unexpected(legacy.error());
  if (*legacy) return fold_first_layout(replica);
  return {};
}

}  // namespace

namespace message_archive {

Result<bool> has_column(sqlite::Database& db, std::string_view table, std::string_view column) {
  // The table name comes from this file, never from a request.
  auto stmt = db.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!stmt) return std::unexpected(Error::Storage);
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    if (stmt->column_text(1) == column) return true;
  }
}

Result<bool> table_exists(sqlite::Database& db, std::string_view name) {
  auto n = single_int(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?1", name);
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

}  // namespace message_archive

Result<void> initialize_message_archive(Replica& replica) {
  const std::string batch =
      std::string("CREATE TABLE IF NOT EXISTS archive_settings(") + kSettingsSource + ");" +
      "CREATE TABLE IF NOT EXISTS " + kQueueTable + ";" + kQueueIndexes +
      "CREATE TABLE IF NOT EXISTS " + kDownloadsTable + ";" +
      "CREATE TABLE IF NOT EXISTS archive_known(source TEXT NOT NULL,account_key TEXT NOT NULL,thread_key TEXT NOT NULL,"
      "PRIMARY KEY(source,account_key,thread_key));"
      "CREATE TABLE IF NOT EXISTS archive_thread_relinks(source TEXT NOT NULL,account_key TEXT NOT NULL,"
      "thread_key TEXT NOT NULL,person_id TEXT,updated_at INTEGER NOT NULL,PRIMARY KEY(source,account_key,thread_key));"
      "CREATE TABLE IF NOT EXISTS archive_helper_checkpoints(source TEXT NOT NULL,account_key TEXT NOT NULL,"
      "run TEXT NOT NULL,seq INTEGER NOT NULL,events INTEGER NOT NULL DEFAULT 0,updated_at INTEGER NOT NULL,"
      "PRIMARY KEY(source,account_key));";
  if (!create_schema(replica, batch)) return std::unexpected(Error::Storage);
  // The store's initialisers run inside one transaction, so a migration that
  // fails leaves every table as it was and the store does not open.
  if (replica.schema_stamped()) return {};
  if (auto r = migrate(replica); !r) return std::unexpected(Error::Storage);
  return {};
}

}  // namespace ostrel::worker
