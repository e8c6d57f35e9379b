// The feature initialisers' schema statements. On an up-to-date store
// nearly every statement an initialiser runs is a "CREATE TABLE IF NOT
// EXISTS", "CREATE INDEX IF NOT EXISTS" or "CREATE TRIGGER IF NOT EXISTS"
// of an object that is already there, which SQLite would still parse in
// full only to change nothing. While the initialisers run, the names of the
// store's tables, indexes and triggers are read once; a creation of an object the store already holds is then
// skipped, and every other statement runs as written.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "core/sqlite.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;

class SchemaNames {
 public:
  // The tables, indexes and triggers the store holds now.
  static Result<SchemaNames> read(sqlite::Database& db);

  // Runs a batch of statements, skipping creations of objects the store
  // holds and noting the objects the batch creates.
  Result<void> run(sqlite::Database& db, std::string_view batch);

 private:
  std::unordered_set<std::string> objects_;  // "<type> <lower-case name>"
};

// Runs an initialiser's batch of schema statements on the replica: through
// the names read for the initialisers while they run, as written otherwise.
Result<void> create_schema(Replica& replica, std::string_view batch);

}  // namespace ostrel::worker
