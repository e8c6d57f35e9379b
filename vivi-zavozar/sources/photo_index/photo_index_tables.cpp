#include "sources/photo_index/photo_index_tables.h"

#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"

namespace ostrel::worker {

namespace {

constexpr char kPhotoIndexTables[] =
    "CREATE TABLE IF NOT EXISTS photo_analysis(id TEXT PRIMARY KEY, status TEXT NOT NULL, modified INTEGER, "
    "labels TEXT NOT NULL, ocr TEXT NOT NULL, analyzed_at INTEGER NOT NULL, retry_at INTEGER NOT NULL, "
    "source TEXT NOT NULL DEFAULT 'full');"
    "CREATE TABLE IF NOT EXISTS photo_embeddings(id TEXT NOT NULL, model TEXT NOT NULL, dim INTEGER NOT NULL, "
    "vector BLOB NOT NULL, modified INTEGER, saved_at INTEGER NOT NULL, PRIMARY KEY(id,model));"
    "CREATE TABLE IF NOT EXISTS photo_index_state(id INTEGER PRIMARY KEY CHECK(id=1), "
    "user_paused INTEGER NOT NULL DEFAULT 0, prune_held INTEGER NOT NULL DEFAULT 0);";

// Adds `column` to `table` with `alter` when a store made before it lacks it.
Result<void> add_missing_column(Replica& replica, const char* probe, const char* alter) {
  auto present = single_int(replica.db(), probe);
  if (!present) return std::unexpected(present.error());
  if (*present != 0) return {};
  return execute(replica.db(), alter);
}

}  // namespace

Result<void> initialize_photo_index(Replica& replica) {
  if (auto r = create_schema(replica, kPhotoIndexTables); !r) return r;
  if (replica.schema_stamped()) return {};
  if (auto r = add_missing_column(replica,
                                  "SELECT EXISTS(SELECT 1 FROM pragma_table_info('photo_analysis') WHERE name='source')",
                                  "ALTER TABLE photo_analysis ADD COLUMN source TEXT NOT NULL DEFAULT 'full'");
      !r)
    return r;
  return add_missing_column(replica,
                            "SELECT EXISTS(SELECT 1 FROM pragma_table_info('photo_index_state') WHERE name='active_model')",
                            "ALTER TABLE photo_index_state ADD COLUMN active_model TEXT");
}

}  // namespace ostrel::worker
