#include "life_graph/outbox.h"

#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::life_graph {

namespace {

using sqlite::Database;

constexpr std::string_view kActiveVersion =
    "SELECT r.version FROM records r JOIN replica_meta m ON m.active=r.snapshot WHERE r.collection=?1 AND r.id=?2";

Result<std::optional<std::string>> active_version(Database& db, const Mutation& mutation) {
  auto stmt = prepare(db, kActiveVersion, mutation.collection, mutation.record);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column_text(0));
}

// True when this very mutation is queued already; another body under the
// same operation id is refused.
Result<bool> seen_before(Database& db, const Mutation& mutation, const std::string& body) {
  auto stmt = prepare(db, "SELECT body FROM outbox WHERE operation=?1", mutation.operation);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return false;
  if (stmt->column_text(0) != body) return std::unexpected(Error::OperationConflict);
  return true;
}

Result<void> no_open_mutation(Database& db, const Mutation& mutation) {
  auto stmt = prepare(db,
                      "SELECT EXISTS(SELECT 1 FROM outbox WHERE collection=?1 AND record=?2 AND state!='acknowledged')",
                      mutation.collection, mutation.record);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row || !*row) return std::unexpected(Error::Storage);
  if (stmt->column_int64(0) != 0) return std::unexpected(Error::OperationConflict);
  return {};
}

}  // namespace

Result<std::optional<Record>> read(Replica& replica, const std::string& collection, const std::string& id) {
  auto stmt = prepare(replica.db(),
                      "SELECT r.version,r.value FROM records r JOIN replica_meta m ON m.active=r.snapshot "
                      "WHERE r.collection=?1 AND r.id=?2",
                      collection, id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Record>();
  Record record{id, stmt->column_text(0), std::nullopt};
  if (auto text = stmt->column_optional_text(1)) {
    auto value = decode(*text);
    if (!value) return std::unexpected(value.error());
    record.value = std::move(*value);
  }
  return std::optional<Record>(std::move(record));
}

Result<Applied> enqueue(Replica& replica, const Mutation& mutation) {
  if (!token(mutation.operation) || !token(mutation.record)) return std::unexpected(Error::InvalidPage);
  if (mutation.base_version && !token(*mutation.base_version)) return std::unexpected(Error::InvalidPage);
  auto body = mutation_body(mutation);
  if (!body) return std::unexpected(body.error());

  Database& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto seen = seen_before(db, mutation, *body);
  if (!seen) return std::unexpected(seen.error());
  if (*seen) return Applied::Replay;
  if (auto r = no_open_mutation(db, mutation); !r) return std::unexpected(r.error());
  auto current = active_version(db, mutation);
  if (!current) return std::unexpected(current.error());
  const char* state = *current == mutation.base_version ? "pending" : "conflict";
  if (auto r = execute(db, "INSERT INTO outbox(operation,collection,record,body,state) VALUES(?1,?2,?3,?4,?5)",
                       mutation.operation, mutation.collection, mutation.record, *body, state);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Applied::New;
}

}  // namespace ostrel::worker::life_graph
