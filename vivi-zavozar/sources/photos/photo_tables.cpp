#include "sources/photos/photo_tables.h"

#include "store/replica.h"
#include "store/schema_batch.h"

namespace ostrel::worker {

namespace {

constexpr char kPhotoTables[] =
    "CREATE TABLE IF NOT EXISTS local_photos_state(id INTEGER PRIMARY KEY CHECK(id=1), "
    "connected INTEGER NOT NULL DEFAULT 0, total INTEGER NOT NULL DEFAULT 0, limited INTEGER NOT NULL DEFAULT 0, "
    "saved_at INTEGER NOT NULL DEFAULT 0);"
    "INSERT OR IGNORE INTO local_photos_state(id) VALUES(1);"
    "CREATE TABLE IF NOT EXISTS local_photos(id TEXT PRIMARY KEY, captured INTEGER NOT NULL, body TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS photo_catalog_state(id INTEGER PRIMARY KEY CHECK(id=1), scan TEXT NOT NULL, "
    "processed INTEGER NOT NULL, total INTEGER NOT NULL, saved_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS photo_catalog(id TEXT PRIMARY KEY, captured INTEGER NOT NULL, body TEXT NOT NULL, "
    "scan TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS photo_catalog_order ON photo_catalog(scan,captured DESC,id);"
    "CREATE TABLE IF NOT EXISTS photo_place_names(cell TEXT PRIMARY KEY, name TEXT NOT NULL, "
    "saved_at INTEGER NOT NULL);";

}  // namespace

Result<void> initialize_photos(Replica& replica) {
  if (auto r = create_schema(replica, kPhotoTables); !r) return r;
  return {};
}

}  // namespace ostrel::worker
