#include "sources/source_snapshots/source_snapshots.h"

#include "protocol/handlers.h"
#include "sources/source_snapshots/snapshot_checks.h"
#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker {

namespace source_snapshots {

namespace {

using json::Json;

std::unexpected<Error> fail(Error error) { return std::unexpected(error); }

}  // namespace

Result<void> initialize_source_snapshots(Replica& replica) {
  if (!create_schema(replica, 
          "CREATE TABLE IF NOT EXISTS local_source_snapshots(source TEXT PRIMARY KEY,checked_at INTEGER NOT NULL,"
          "body TEXT NOT NULL);")) {
    return fail(Error::Storage);
  }
  return {};
}

Result<Json> source_snapshot(Replica& replica, const std::string& source) {
  if (!source_allowed(source)) return fail(Error::InvalidPage);
  auto stmt = prepare(replica.db(), "SELECT body FROM local_source_snapshots WHERE source=?1", source);
  if (!stmt) return fail(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return fail(row.error());
  if (!*row) return Json{{"snapshot", nullptr}};
  auto snapshot = decode(stmt->column_text(0));
  if (!snapshot) return fail(snapshot.error());
  return Json{{"snapshot", std::move(*snapshot)}};
}

Result<Json> save_source_snapshot(Replica& replica, const Json& snapshot) {
  auto checked = checked_snapshot(snapshot);
  if (!checked) return fail(checked.error());
  if (auto r = execute(replica.db(), kUpsertSnapshot, checked->source, checked->checked_at, checked->body); !r) {
    return fail(r.error());
  }
  return source_snapshot(replica, checked->source);
}

}  // namespace source_snapshots

void register_source_snapshot_handlers(Handlers& handlers) {
  handlers.add(Command::source_snapshot, [](Replica& replica, const json::Json& fields) {
    return source_snapshots::source_snapshot(replica, fields.at("source").get<std::string>());
  });
  handlers.add(Command::save_source_snapshot, [](Replica& replica, const json::Json& fields) {
    return source_snapshots::save_source_snapshot(replica, fields.at("snapshot"));
  });
}

}  // namespace ostrel::worker
