#include "archive/archive_tables.h"

#include "store/replica.h"
#include "store/schema_batch.h"

namespace ostrel::worker::archive {

Result<void> create_archive_and_action_tables(Replica& replica) {
  if (!create_schema(replica, 
          "CREATE TABLE IF NOT EXISTS local_archive(id INTEGER PRIMARY KEY CHECK(id=1), body TEXT NOT NULL);"
          "CREATE TABLE IF NOT EXISTS partial_archive(id INTEGER PRIMARY KEY CHECK(id=1), body TEXT NOT NULL);"
          "CREATE TABLE IF NOT EXISTS canonical_actions(id TEXT PRIMARY KEY,body TEXT NOT NULL,result TEXT);"
          "CREATE TABLE IF NOT EXISTS canonical_action_attempts(id TEXT PRIMARY KEY,first_at INTEGER,last_at INTEGER,"
          "count INTEGER NOT NULL);"
          "CREATE TABLE IF NOT EXISTS archive_collections(name TEXT PRIMARY KEY,exported_at TEXT NOT NULL,"
          "body TEXT NOT NULL,source_complete INTEGER NOT NULL);")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

}  // namespace ostrel::worker::archive
