#include "replies/auto_reply/auto_reply_store.h"

#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"

namespace ostrel::worker::auto_reply {

namespace {

using json::Json;

constexpr char kCoreTables[] =
    "CREATE TABLE IF NOT EXISTS auto_reply_settings(id INTEGER PRIMARY KEY CHECK(id=1),"
    "enabled INTEGER NOT NULL DEFAULT 0,delay_minutes INTEGER NOT NULL DEFAULT 5,"
    "daily_cap INTEGER NOT NULL DEFAULT 10,quiet_start INTEGER NOT NULL DEFAULT 1380,"
    "quiet_end INTEGER NOT NULL DEFAULT 480,signature INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE IF NOT EXISTS auto_reply_people(person_id TEXT PRIMARY KEY,name TEXT,added_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS auto_reply_outbox(id TEXT PRIMARY KEY,thread_id TEXT NOT NULL,"
    "person_id TEXT NOT NULL,name TEXT,peer TEXT NOT NULL,received_at INTEGER NOT NULL,"
    "owner_out_at INTEGER NOT NULL,text TEXT NOT NULL,state TEXT NOT NULL CHECK(state IN "
    "('held','sending','sent','cancelled','superseded','needs_you','failed','unknown')),reason TEXT,"
    "due_at INTEGER NOT NULL,forced INTEGER NOT NULL DEFAULT 0,edited INTEGER NOT NULL DEFAULT 0,"
    "claimed_at INTEGER,sent_at INTEGER,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL,"
    "UNIQUE(thread_id,received_at));"
    "CREATE INDEX IF NOT EXISTS auto_reply_outbox_state ON auto_reply_outbox(state,due_at);"
    "CREATE INDEX IF NOT EXISTS auto_reply_outbox_claimed ON auto_reply_outbox(state,claimed_at);"
    "CREATE INDEX IF NOT EXISTS auto_reply_outbox_updated ON auto_reply_outbox(updated_at);"
    "CREATE TABLE IF NOT EXISTS auto_reply_missions(id TEXT PRIMARY KEY,thread_id TEXT NOT NULL,"
    "person_id TEXT NOT NULL,name TEXT,peer TEXT NOT NULL,kind TEXT NOT NULL CHECK(kind IN ('meeting','invite')),"
    "goal TEXT NOT NULL,offers TEXT NOT NULL,state TEXT NOT NULL CHECK(state IN ('active','done','cancelled')),"
    "outcome TEXT,opened INTEGER NOT NULL DEFAULT 0,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS auto_reply_missions_active ON auto_reply_missions(thread_id) "
    "WHERE state='active';"
    "CREATE TABLE IF NOT EXISTS voice_examples(id INTEGER PRIMARY KEY,bucket TEXT NOT NULL CHECK(bucket IN "
    "('friends','family','work','new')),text TEXT NOT NULL,score INTEGER CHECK(score BETWEEN 0 AND 100),"
    "created_at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS voice_examples_bucket ON voice_examples(bucket,created_at);";

constexpr char kShadowTables[] =
    "CREATE TABLE IF NOT EXISTS auto_reply_shadow_people(thread_id TEXT PRIMARY KEY,person_id TEXT NOT NULL,"
    "peer TEXT NOT NULL,name TEXT,enabled INTEGER NOT NULL,revision INTEGER NOT NULL,"
    "blocked_through INTEGER NOT NULL DEFAULT 0,updated_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS auto_reply_shadow_runs(id TEXT PRIMARY KEY,thread_id TEXT NOT NULL,"
    "person_id TEXT NOT NULL,peer TEXT NOT NULL,revision INTEGER NOT NULL,received_at INTEGER NOT NULL,"
    "owner_out_at INTEGER NOT NULL,state TEXT NOT NULL,decision TEXT,text TEXT,reason TEXT,"
    "claimed_at INTEGER NOT NULL,finished_at INTEGER,wrong INTEGER,voice INTEGER,reviewed_at INTEGER,"
    "UNIQUE(thread_id,received_at));"
    "CREATE INDEX IF NOT EXISTS shadow_runs_time ON auto_reply_shadow_runs(claimed_at);";

// The one upsert of a turn record. ?5 says whether the message hands the
// conversation to the owner; without a hand-off the stored one stays.
constexpr char kTurnUpsert[] =
    "INSERT INTO auto_reply_turns(thread_id,handled_through,needs_owner_received_at,needs_owner_out_at) "
    "VALUES(?1,?2,CASE WHEN ?5 THEN ?3 END,CASE WHEN ?5 THEN ?4 END) "
    "ON CONFLICT(thread_id) DO UPDATE SET handled_through=max(handled_through,excluded.handled_through),"
    "needs_owner_received_at=CASE WHEN excluded.needs_owner_received_at>=coalesce(needs_owner_received_at,0) "
    "THEN excluded.needs_owner_received_at ELSE needs_owner_received_at END,"
    "needs_owner_out_at=CASE WHEN excluded.needs_owner_received_at>=coalesce(needs_owner_received_at,0) "
    "THEN excluded.needs_owner_out_at ELSE needs_owner_out_at END";

Result<void> upsert_turn(sqlite::Statement& upsert, std::string_view thread_id, std::int64_t received_at,
                         std::int64_t owner_out_at, bool needs_owner) {
  if (auto r = rebind(upsert, thread_id, received_at, received_at, owner_out_at, needs_owner ? 1 : 0); !r) return r;
  if (!upsert.run()) return std::unexpected(Error::Storage);
  return {};
}

Result<bool> has_context_hash_column(Replica& replica) {
  auto found = single_int(replica.db(),
                          "SELECT count(*) FROM pragma_table_info('auto_reply_outbox') WHERE name='context_hash'");
  if (!found) return std::unexpected(found.error());
  return *found != 0;
}


// The turn records of a store that kept items before turn records existed:
// every ordinary item marks its message handled, and an item that ended
// `unknown` or `needs_you` hands its conversation to the owner. The store
// opening's transaction keeps the table and its rows together.
Result<void> build_turns(Replica& replica) {
  if (auto r = execute(replica.db(),
                       "CREATE TABLE auto_reply_turns(thread_id TEXT PRIMARY KEY,handled_through INTEGER NOT NULL,"
                       "needs_owner_received_at INTEGER,needs_owner_out_at INTEGER)");
      !r) {
    return r;
  }
  auto items = prepare(replica.db(),
                       "SELECT thread_id,received_at,owner_out_at,state FROM auto_reply_outbox "
                       "WHERE coalesce(reason,'') NOT LIKE 'Mission:%' ORDER BY received_at");
  if (!items) return std::unexpected(items.error());
  auto upsert = replica.db().prepare(kTurnUpsert);
  if (!upsert) return std::unexpected(Error::Storage);
  for (;;) {
    auto row = step_row(*items);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto state = items->column_text(3);
    if (auto r = upsert_turn(*upsert, items->column_text(0), items->column_int64(1), items->column_int64(2),
                             state == "unknown" || state == "needs_you");
        !r) {
      return r;
    }
  }
  return {};
}

}  // namespace

Result<void> initialize_auto_reply(Replica& replica) {
  if (!create_schema(replica, kCoreTables)) return std::unexpected(Error::Storage);
  if (!replica.schema_stamped()) {
    auto has_hash = has_context_hash_column(replica);
    if (!has_hash) return std::unexpected(has_hash.error());
    if (!*has_hash) {
      if (auto r = execute(replica.db(), "ALTER TABLE auto_reply_outbox ADD COLUMN context_hash TEXT"); !r) return r;
    }
  }
  auto has_turns = holds_table(replica.db(), "auto_reply_turns");
  if (!has_turns) return std::unexpected(has_turns.error());
  if (!*has_turns) {
    if (auto r = build_turns(replica); !r) return r;
  }
  if (!create_schema(replica, kShadowTables)) return std::unexpected(Error::Storage);
  return {};
}

Result<AutoReplySettings> read_settings(Replica& replica) {
  auto stmt = prepare(replica.db(),
                      "SELECT enabled,delay_minutes,daily_cap,quiet_start,quiet_end,signature "
                      "FROM auto_reply_settings WHERE id=1");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  AutoReplySettings settings;
  if (!*row) return settings;
  settings.enabled = stmt->column_int64(0) == 1;
  settings.delay_minutes = stmt->column_int64(1);
  settings.daily_cap = stmt->column_int64(2);
  settings.quiet_start = stmt->column_int64(3);
  settings.quiet_end = stmt->column_int64(4);
  settings.signature = stmt->column_int64(5) == 1;
  return settings;
}

Result<Json> auto_reply_row(Replica& replica, std::string_view id) {
  auto stmt = prepare(replica.db(), std::string("SELECT ") + kItemColumns + " FROM auto_reply_outbox WHERE id=?1", id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return Json(nullptr);
  return row_json(*stmt);
}

Result<void> remember_auto_turn(Replica& replica, std::string_view thread_id, std::int64_t received_at,
                                std::int64_t owner_out_at, bool needs_owner) {
  auto upsert = replica.db().prepare(kTurnUpsert);
  if (!upsert) return std::unexpected(Error::Storage);
  return upsert_turn(*upsert, thread_id, received_at, owner_out_at, needs_owner);
}

Result<void> remember_handoff(Replica& replica, std::string_view item_id) {
  auto item = auto_reply_row(replica, item_id);
  if (!item) return std::unexpected(item.error());
  if (item->is_null()) return {};
  const auto& reason = (*item)["reason"];
  if (reason.is_string() && reason.get_ref<const std::string&>().starts_with(kMissionPrefix)) return {};
  return remember_auto_turn(replica, (*item)["threadId"].get_ref<const std::string&>(),
                            (*item)["receivedAt"].get<std::int64_t>(), (*item)["ownerOutAt"].get<std::int64_t>(),
                            true);
}

}  // namespace ostrel::worker::auto_reply
