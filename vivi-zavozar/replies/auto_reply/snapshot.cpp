// The snapshot of the whole auto-reply store, and the housekeeping done
// before every snapshot: sends left unfinished for ten minutes become
// `unknown` and hand their conversation to the owner, and old history is
// trimmed. The desktop reads the snapshot on every tick, so the worker
// needs no timer of its own.
#include "replies/auto_reply/auto_reply_store.h"
#include "replies/auto_reply/face_links.h"
#include "replies/auto_reply/gates.h"
#include "replies/auto_reply/operations.h"
#include "store/replica.h"
#include "store/statements.h"

namespace ostrel::worker::auto_reply {

namespace {

using json::Json;

constexpr std::int64_t kInterruptedSendSeconds = 600;
constexpr std::int64_t kHistorySeconds = 2'678'400;
constexpr std::int64_t kMaxKeptSent = 5000;
constexpr std::int64_t kMaxListedItems = 300;
constexpr std::int64_t kMaxListedMissions = 100;

Result<void> housekeeping(Replica& replica, std::int64_t now) {
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto stale = prepare(db, "SELECT id FROM auto_reply_outbox WHERE state='sending' AND claimed_at<?1",
                       now - kInterruptedSendSeconds);
  if (!stale) return std::unexpected(stale.error());
  std::vector<std::string> ids;
  for (;;) {
    auto row = step_row(*stale);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ids.push_back(stale->column_text(0));
  }
  for (const auto& id : ids) {
    if (auto r = remember_handoff(replica, id); !r) return r;
  }
  if (auto r = execute(db,
                       "UPDATE auto_reply_outbox SET state='unknown',reason='Ostrel stopped while sending; check "
                       "Messages',updated_at=?1 WHERE state='sending' AND claimed_at<?2",
                       now, now - kInterruptedSendSeconds);
      !r) {
    return r;
  }
  // The finished states other than `sent` and `unknown` (the table's CHECK
  // allows no others), named so the state index finds them.
  if (auto r = execute(db,
                       "DELETE FROM auto_reply_outbox WHERE state IN ('cancelled','superseded','needs_you','failed') "
                       "AND updated_at<?1",
                       now - kHistorySeconds);
      !r) {
    return r;
  }
  // Trimming sent history only when there is more than is kept: counting
  // on the index is cheap, the ordered trim is not.
  auto kept = single_int(db, "SELECT count(*) FROM auto_reply_outbox WHERE state IN ('sent','unknown')");
  if (!kept) return std::unexpected(kept.error());
  if (*kept > kMaxKeptSent) {
    if (auto r = execute(db,
                         "DELETE FROM auto_reply_outbox WHERE state IN ('sent','unknown') AND id NOT IN "
                         "(SELECT id FROM auto_reply_outbox WHERE state IN ('sent','unknown') "
                         "ORDER BY updated_at DESC LIMIT ?1)",
                         kMaxKeptSent);
        !r) {
      return r;
    }
  }
  return commit(*tx);
}

template <typename... Args>
Result<Json> rows_of(Replica& replica, std::string_view sql,
                     Result<Json> (*reader)(const sqlite::Statement&), const Args&... args) {
  auto stmt = prepare(replica.db(), sql, args...);
  if (!stmt) return std::unexpected(stmt.error());
  return read_rows(*stmt, reader);
}

Result<Json> person_row(const sqlite::Statement& row) {
  return Json{{"personId", row.column_text(0)},
              {"name", row.is_null(1) ? Json(nullptr) : Json(row.column_text(1))},
              {"addedAt", row.column_int64(2)}};
}

}  // namespace

Result<Json> auto_reply_state(Replica& replica, std::int64_t now) {
  if (auto r = housekeeping(replica, now); !r) return std::unexpected(r.error());
  auto settings = read_settings(replica);
  if (!settings) return std::unexpected(settings.error());
  auto people = rows_of(replica, "SELECT person_id,name,added_at FROM auto_reply_people ORDER BY added_at,person_id",
                        person_row);
  if (!people) return people;
  auto items = rows_of(replica,
                       std::string("SELECT ") + kItemColumns +
                           " FROM auto_reply_outbox WHERE state IN ('held','sending') OR updated_at>=?1 "
                           "ORDER BY state='held' DESC,updated_at DESC LIMIT ?2",
                       row_json, now - kHistorySeconds, kMaxListedItems);
  if (!items) return items;
  if (auto r = execute(replica.db(), "DELETE FROM auto_reply_missions WHERE state<>'active' AND updated_at<?1",
                       now - kHistorySeconds);
      !r) {
    return std::unexpected(r.error());
  }
  auto missions = rows_of(replica,
                          std::string("SELECT ") + kMissionColumns +
                              " FROM auto_reply_missions ORDER BY state='active' DESC,updated_at DESC LIMIT ?1",
                          mission_json, kMaxListedMissions);
  if (!missions) return missions;
  auto managed = face_links::managed_threads(replica);
  if (!managed) return std::unexpected(managed.error());
  auto turns = rows_of(replica,
                       "SELECT thread_id,handled_through,needs_owner_received_at,needs_owner_out_at "
                       "FROM auto_reply_turns ORDER BY thread_id",
                       turn_json);
  if (!turns) return turns;
  auto shadow = shadow_snapshot(replica, now);
  if (!shadow) return shadow;
  auto sent = auto_reply_claimed_since(replica, now - kCapWindowSeconds);
  if (!sent) return std::unexpected(sent.error());
  return owned(replica, {{"settings", settings->json()},
                         {"people", std::move(*people)},
                         {"items", std::move(*items)},
                         {"missions", std::move(*missions)},
                         {"managedThreads", *managed},
                         {"turns", std::move(*turns)},
                         {"shadow", std::move(*shadow)},
                         {"sent24h", *sent},
                         {"personCap", kPersonCap}});
}

}  // namespace ostrel::worker::auto_reply
