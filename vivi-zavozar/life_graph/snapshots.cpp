#include "life_graph/snapshots.h"

#include <set>
#include <string_view>
#include <unordered_set>

#include "core/crypto.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::life_graph {

namespace {

using sqlite::Database;

bool optional_token(const std::optional<std::string>& text) { return !text || token(*text); }

// The checks that need no database, in the order that decides the error.
Result<void> check_page(const Page& page, const std::string& owner) {
  if (page.owner != owner) return std::unexpected(Error::OwnerMismatch);
  if (page.schema != kPageSchema) return std::unexpected(Error::InvalidPage);
  if (!token(page.snapshot)) return std::unexpected(Error::InvalidPage);
  if (page.records.size() > kMaxPageRecords) return std::unexpected(Error::InvalidPage);
  if (!optional_token(page.cursor)) return std::unexpected(Error::InvalidPage);
  if (!optional_token(page.next_cursor) || (page.cursor && page.next_cursor == page.cursor)) {
    return std::unexpected(Error::InvalidPage);
  }
  for (const Record& record : page.records) {
    if (!token(record.id) || !token(record.version)) return std::unexpected(Error::InvalidPage);
  }
  std::unordered_set<std::string_view> ids;
  for (const Record& record : page.records) {
    if (!ids.insert(record.id).second) return std::unexpected(Error::InvalidPage);
  }
  return {};
}

// True when the same page was applied at this cursor before; other content
// at a used cursor is refused.
Result<bool> seen_before(Database& db, const Page& page, const std::string& key,
                                             const std::string& digest) {
  auto stmt = prepare(db, "SELECT digest FROM page_receipts WHERE snapshot=?1 AND collection=?2 AND cursor=?3",
                      page.snapshot, page.collection, key);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return false;
  if (stmt->column_text(0) != digest) return std::unexpected(Error::CursorMismatch);
  return true;
}

// The page must continue its collection in a staging snapshot.
Result<void> position_check(Database& db, const Page& page) {
  auto stmt = prepare(db,
                      "SELECT c.cursor,c.complete,s.state FROM collections c JOIN snapshots s ON s.id=c.snapshot "
                      "WHERE c.snapshot=?1 AND c.name=?2",
                      page.snapshot, page.collection);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error::CursorMismatch);
  if (stmt->column_int64(1) != 0) return std::unexpected(Error::CursorMismatch);
  if (stmt->column_optional_text(0) != page.cursor) return std::unexpected(Error::CursorMismatch);
  if (stmt->column_text(2) != "staging") return std::unexpected(Error::CursorMismatch);
  return {};
}

Result<void> store_records(Database& db, const Page& page, const EncodedPage& encoded) {
  auto insert = db.prepare("INSERT INTO records(snapshot,collection,id,version,value) VALUES(?1,?2,?3,?4,?5)");
  if (!insert) return std::unexpected(Error::Storage);
  for (std::size_t i = 0; i < page.records.size(); ++i) {
    const auto& value = encoded.values[i];
    if (value && value->size() > kMaxStoredJsonBytes) return std::unexpected(Error::InvalidPage);
    const Record& record = page.records[i];
    if (auto r = rebind(*insert, page.snapshot, page.collection, record.id, record.version, value); !r) return r;
    // A record id an earlier page of this collection stored breaks the key.
    if (!insert->run()) return std::unexpected(Error::Storage);
  }
  return {};
}

// The version of a record in a snapshot, none when it has no such record.
Result<std::optional<std::string>> version_in(Database& db, const std::string& snapshot, const Mutation& mutation) {
  auto stmt = prepare(db, "SELECT version FROM records WHERE snapshot=?1 AND collection=?2 AND id=?3", snapshot,
                      mutation.collection, mutation.record);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column_text(0));
}

Result<std::vector<std::string>> open_mutation_bodies(Database& db) {
  auto stmt = prepare(db, "SELECT body FROM outbox WHERE state!='acknowledged'");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> bodies;
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) return bodies;
    bodies.push_back(stmt->column_text(0));
  }
}

// Queued mutations made against other data than the newly active snapshot
// become conflicts; nothing moves back from conflict to pending.
Result<void> mark_conflicts(Database& db, const std::string& snapshot) {
  auto bodies = open_mutation_bodies(db);
  if (!bodies) return std::unexpected(bodies.error());
  for (const std::string& body : *bodies) {
    auto mutation = mutation_from_body(body);
    if (!mutation) return std::unexpected(Error::Storage);
    auto version = version_in(db, snapshot, *mutation);
    if (!version) return std::unexpected(version.error());
    if (*version == mutation->base_version) continue;
    if (auto r = execute(db, "UPDATE outbox SET state='conflict' WHERE operation=?1", mutation->operation); !r) return r;
  }
  return {};
}

}  // namespace

Result<void> begin(Replica& replica, const std::string& snapshot, const std::vector<std::string>& collections) {
  if (!token(snapshot) || collections.empty()) return std::unexpected(Error::InvalidPage);
  if (std::set<std::string_view>(collections.begin(), collections.end()).size() != collections.size()) {
    return std::unexpected(Error::InvalidPage);
  }
  Database& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  {
    auto staging = prepare(db, "SELECT EXISTS(SELECT 1 FROM snapshots WHERE state='staging')");
    if (!staging) return std::unexpected(staging.error());
    auto row = step_row(*staging);
    if (!row || !*row) return std::unexpected(Error::Storage);
    if (staging->column_int64(0) != 0) return std::unexpected(Error::SnapshotInProgress);
  }
  // An id any earlier snapshot used breaks the primary key.
  if (auto r = execute(db, "INSERT INTO snapshots(id,state) VALUES(?1,'staging')", snapshot); !r) return r;
  auto insert = db.prepare("INSERT INTO collections(snapshot,name) VALUES(?1,?2)");
  if (!insert) return std::unexpected(Error::Storage);
  for (const std::string& name : collections) {
    if (auto r = rebind(*insert, snapshot, name); !r) return r;
    if (!insert->run()) return std::unexpected(Error::Storage);
  }
  return commit(*tx);
}

Result<Applied> apply(Replica& replica, const Page& page) {
  if (auto r = check_page(page, replica.owner()); !r) return std::unexpected(r.error());
  auto encoded = encode_page(page);
  if (!encoded) return std::unexpected(encoded.error());
  const std::string digest = crypto::sha256_hex(encoded->text);
  const std::string key = cursor_key(page.cursor);

  Database& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto seen = seen_before(db, page, key, digest);
  if (!seen) return std::unexpected(seen.error());
  if (*seen) return Applied::Replay;  // nothing written; the transaction rolls back
  if (auto r = position_check(db, page); !r) return std::unexpected(r.error());
  if (auto r = store_records(db, page, *encoded); !r) return std::unexpected(r.error());
  const std::int64_t complete = page.next_cursor ? 0 : 1;
  if (auto r = execute(db, "UPDATE collections SET cursor=?3,complete=?4 WHERE snapshot=?1 AND name=?2", page.snapshot,
                       page.collection, page.next_cursor, complete);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = execute(db, "INSERT INTO page_receipts(snapshot,collection,cursor,digest) VALUES(?1,?2,?3,?4)",
                       page.snapshot, page.collection, key, digest);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Applied::New;
}

Result<Position> checkpoint(Replica& replica, const std::string& snapshot, const std::string& collection) {
  auto stmt = prepare(replica.db(), "SELECT cursor,complete FROM collections WHERE snapshot=?1 AND name=?2", snapshot,
                      collection);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row || !*row) return std::unexpected(Error::Storage);
  return Position{stmt->column_optional_text(0), stmt->column_int64(1) != 0};
}

Result<void> activate(Replica& replica, const std::string& snapshot) {
  Database& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  {
    auto state = prepare(db, "SELECT state FROM snapshots WHERE id=?1", snapshot);
    if (!state) return std::unexpected(state.error());
    auto row = step_row(*state);
    if (!row) return std::unexpected(row.error());
    if (!*row || state->column_text(0) != "staging") return std::unexpected(Error::Incomplete);
  }
  {
    auto open = prepare(db, "SELECT COUNT(*) FROM collections WHERE snapshot=?1 AND complete=0", snapshot);
    if (!open) return std::unexpected(open.error());
    auto row = step_row(*open);
    if (!row || !*row) return std::unexpected(Error::Storage);
    if (open->column_int64(0) > 0) return std::unexpected(Error::Incomplete);
  }
  if (auto r = execute(db, "UPDATE snapshots SET state='retired' WHERE state='active'"); !r) return r;
  if (auto r = execute(db, "UPDATE snapshots SET state='active' WHERE id=?1", snapshot); !r) return r;
  if (auto r = execute(db, "UPDATE replica_meta SET active=?1 WHERE id=1", snapshot); !r) return r;
  if (auto r = mark_conflicts(db, snapshot); !r) return r;
  return commit(*tx);
}

}  // namespace ostrel::worker::life_graph
