// The feature initialisers' schema statements. On an up-to-date store
// nearly every statement an initialiser runs is a "CREATE TABLE IF NOT
// EXISTS", "CREATE INDEX IF NOT EXISTS" or "CREATE TRIGGER IF NOT EXISTS"
// of an object that is already there, which SQLite would still parse in
// full only to change nothing. While the initialisers run, such a creation
// is skipped when the schema the connection holds (read once, current with
// the store) already has the object, found as SQLite itself would look for
// it; every other statement runs as written, and what a batch creates,
// drops or renames is seen by the statements after it.
#pragma once

#include <string>
#include <string_view>

#include "core/sqlite.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;

class SchemaNames {
 public:
  // Brings the connection's schema up to date with the store; call it
  // within the transaction the batches run in.
  static Result<SchemaNames> read(sqlite::Database& db);

  // Runs a batch of statements, skipping creations of objects the schema
  // holds.
  Result<void> run(sqlite::Database& db, std::string_view batch);
};

// Whether the store holds a table named `name`, from the connection's
// schema; ask it after `SchemaNames::read`, in the same transaction.
Result<bool> holds_table(sqlite::Database& db, std::string_view name);

// Runs an initialiser's batch of schema statements on the replica: through
// the names read for the initialisers while they run, as written otherwise.
Result<void> create_schema(Replica& replica, std::string_view batch);

}  // namespace ostrel::worker
