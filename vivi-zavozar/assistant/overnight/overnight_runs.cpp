#include "assistant/overnight/overnight_runs.h"

#include "assistant/overnight/overnight_rules.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::overnight {

namespace {

constexpr std::size_t kMaxRunIdBytes = 80;
constexpr std::size_t kMaxCursorBytes = 200;
constexpr std::size_t kMaxCursorChars = 200;
constexpr std::size_t kMaxCheckpointItems = 200;
constexpr std::int64_t kMaxRunItems = 2000;
constexpr std::size_t kMaxLogEntries = 60;
constexpr std::int64_t kStaleAfterSeconds = 21'600;
constexpr std::int64_t kKeptRuns = 30;
constexpr std::int64_t kKeptDigests = 14;

// The finished states whose items wait for the next new run.
constexpr char kWaitingStates[] = "('cancelled','failed','interrupted')";

bool run_id(const std::string& id) {
  return !id.empty() && id.size() <= kMaxRunIdBytes && id.find('\0') == std::string::npos;
}

bool trigger(const std::string& text) { return text == "manual" || text == "scheduled"; }

bool cursor_text(const std::string& cursor) {
  return !cursor.empty() && cursor.size() <= kMaxCursorBytes && one_line(cursor, kMaxCursorChars);
}

// A stored JSON column: `fallback` when it is NULL or not JSON.
json::Json stored_json(sqlite::Statement& stmt, int column, json::Json fallback) {
  if (stmt.is_null(column)) return fallback;
  auto parsed = json::parse_strict(stmt.column_text(column));
  return parsed ? std::move(*parsed) : std::move(fallback);
}

// Moves into the new run `run` the newest kept items of the runs that
// ended without a digest (one body per item key, the newest), and drops
// every other item of those runs.
Result<void> carry_waiting_items(Replica& replica, const std::string& run) {
  auto& db = replica.db();
  if (auto r = execute(db,
                       "INSERT INTO overnight_items(run,item_key,body) "
                       "SELECT ?1,item_key,body FROM ("
                       "SELECT i.item_key AS item_key,i.body AS body,json_extract(i.body,'$.at') AS at,"
                       "row_number() OVER (PARTITION BY i.item_key "
                       "ORDER BY json_extract(i.body,'$.at') DESC,r.rowid DESC) AS n "
                       "FROM overnight_items i JOIN overnight_runs r ON r.id=i.run "
                       "WHERE r.state IN " + std::string(kWaitingStates) +
                           " AND json_extract(i.body,'$.verdict')='keep') "
                       "WHERE n=1 ORDER BY at DESC,item_key LIMIT ?2",
                       run, static_cast<std::int64_t>(kCarriedItems));
      !r) {
    return r;
  }
  return execute(db, std::string("DELETE FROM overnight_items WHERE run IN (SELECT id FROM overnight_runs WHERE state IN ") +
                         kWaitingStates + ")");
}

Result<std::string> run_state(Replica& replica, const std::string& run) {
  auto stmt = prepare(replica.db(), "SELECT state FROM overnight_runs WHERE id=?1", run);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  return *row ? stmt->column_text(0) : std::string();
}

Result<void> save_items(Replica& replica, const Checkpoint& checkpoint) {
  auto stmt = replica.db().prepare(
      "INSERT INTO overnight_items(run,item_key,body) VALUES(?1,?2,?3) "
      "ON CONFLICT(run,item_key) DO UPDATE SET body=excluded.body");
  if (!stmt) return std::unexpected(Error::Storage);
  for (const auto& item : checkpoint.items) {
    auto body = encode(item);
    if (!body) return std::unexpected(body.error());
    const std::string key = checkpoint.source + ":" + item.at("key").get<std::string>();
    if (auto r = rebind(*stmt, checkpoint.run, key, *body); !r) return r;
    if (!stmt->run()) return std::unexpected(Error::Storage);
  }
  return {};
}

Result<void> append_note(Replica& replica, const Checkpoint& checkpoint) {
  auto& db = replica.db();
  auto stmt = prepare(db, "SELECT log FROM overnight_runs WHERE id=?1", checkpoint.run);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error::Storage);
  json::Json log = stored_json(*stmt, 0, json::Json::array());
  if (!log.is_array()) log = json::Json::array();
  log.push_back({{"at", checkpoint.now}, {"code", *checkpoint.note}, {"source", checkpoint.source}});
  if (log.size() > kMaxLogEntries) log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - kMaxLogEntries));
  auto text = encode(log);
  if (!text) return std::unexpected(text.error());
  return execute(db, "UPDATE overnight_runs SET log=?1 WHERE id=?2", *text, checkpoint.run);
}

Result<void> check_checkpoint(const Checkpoint& checkpoint) {
  if (!source_name(checkpoint.source) || !valid_overnight_time(checkpoint.now) || !checkpoint.items.is_array() ||
      checkpoint.items.size() > kMaxCheckpointItems) {
    return std::unexpected(Error::InvalidPage);
  }
  if (checkpoint.cursor && !cursor_text(*checkpoint.cursor)) return std::unexpected(Error::InvalidPage);
  if (checkpoint.note && !word_token(*checkpoint.note)) return std::unexpected(Error::InvalidPage);
  for (const auto& item : checkpoint.items) {
    if (!valid_item(item) || item.at("source") != checkpoint.source) return std::unexpected(Error::InvalidPage);
  }
  return {};
}

}  // namespace

Result<std::optional<json::Json>> overnight_run(Replica& replica, const std::string& id) {
  auto stmt = prepare(replica.db(),
                      "SELECT id,trigger,state,reason,started_at,finished_at,stats,log,"
                      "(SELECT count(*) FROM overnight_items i WHERE i.run=r.id) "
                      "FROM overnight_runs r WHERE r.id=?1",
                      id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<json::Json>();
  auto optional_text = [&](int column) -> json::Json {
    if (stmt->is_null(column)) return nullptr;
    return stmt->column_text(column);
  };
  return std::optional<json::Json>(json::Json{
      {"id", stmt->column_text(0)},
      {"trigger", stmt->column_text(1)},
      {"state", stmt->column_text(2)},
      {"reason", optional_text(3)},
      {"startedAt", stmt->column_int64(4)},
      {"finishedAt", nullable_integer(*stmt, 5)},
      {"stats", stored_json(*stmt, 6, nullptr)},
      {"log", stored_json(*stmt, 7, json::Json::array())},
      {"staged", stmt->column_int64(8)},
  });
}

Result<json::Json> overnight_cursors(Replica& replica) {
  auto stmt = prepare(replica.db(), "SELECT source,cursor,updated_at FROM overnight_cursors ORDER BY source");
  if (!stmt) return std::unexpected(stmt.error());
  json::Json cursors = json::Json::object();
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    cursors[stmt->column_text(0)] = {{"cursor", stmt->column_text(1)}, {"updatedAt", stmt->column_int64(2)}};
  }
  return cursors;
}

Result<void> prune_overnight(Replica& replica) {
  auto& db = replica.db();
  // Running runs count among the newest but are never deleted.
  if (auto r = execute(db,
                       "DELETE FROM overnight_runs WHERE state<>'running' AND rowid NOT IN ("
                       "SELECT rowid FROM overnight_runs ORDER BY started_at DESC,rowid DESC LIMIT ?1)",
                       kKeptRuns);
      !r) {
    return r;
  }
  // Items stay only with a running run or one whose items wait for the next
  // new run; this also drops the items of the runs deleted above.
  if (auto r = execute(db, std::string("DELETE FROM overnight_items WHERE run NOT IN ("
                                       "SELECT id FROM overnight_runs WHERE state='running' OR state IN ") +
                               kWaitingStates + ")");
      !r) {
    return r;
  }
  return execute(db,
                 "DELETE FROM overnight_digests WHERE day NOT IN ("
                 "SELECT day FROM overnight_digests ORDER BY day DESC LIMIT ?1)",
                 kKeptDigests);
}

Result<json::Json> overnight_begin(Replica& replica, const std::string& run, const std::string& trigger_text,
                                   std::int64_t now) {
  if (!run_id(run) || !trigger(trigger_text) || !valid_overnight_time(now)) return std::unexpected(Error::InvalidPage);

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  // A run begun exactly six hours ago is not stale yet.
  if (auto r = execute(db,
                       "UPDATE overnight_runs SET state='interrupted',reason='stale',finished_at=?1 "
                       "WHERE state='running' AND started_at<?2",
                       now, now - kStaleAfterSeconds);
      !r) {
    return std::unexpected(r.error());
  }
  std::string answered = run;
  bool resumed = false;
  {
    auto stmt = prepare(db, "SELECT id FROM overnight_runs WHERE state='running' ORDER BY started_at DESC,rowid DESC LIMIT 1");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (*row) {
      answered = stmt->column_text(0);
      resumed = true;
    }
  }
  if (!resumed) {
    // An id already taken by a finished run fails here, as Storage.
    if (auto r = execute(db,
                         "INSERT INTO overnight_runs(id,trigger,state,reason,started_at,finished_at,stats,log) "
                         "VALUES(?1,?2,'running',NULL,?3,NULL,NULL,'[]')",
                         run, trigger_text, now);
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = carry_waiting_items(replica, run); !r) return std::unexpected(r.error());
  }
  if (auto r = prune_overnight(replica); !r) return std::unexpected(r.error());
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());

  auto view = overnight_run(replica, answered);
  if (!view) return std::unexpected(view.error());
  if (!*view) return std::unexpected(Error::Storage);
  auto cursors = overnight_cursors(replica);
  if (!cursors) return std::unexpected(cursors.error());
  return json::Json{{"cursors", std::move(*cursors)},
                    {"owner", replica.owner()},
                    {"resumed", resumed},
                    {"run", std::move(**view)}};
}

Result<json::Json> overnight_skip(Replica& replica, const std::string& run, const std::string& trigger_text,
                                  const std::string& reason, std::int64_t now) {
  if (!run_id(run) || !trigger(trigger_text) || !word_token(reason) || !valid_overnight_time(now)) {
    return std::unexpected(Error::InvalidPage);
  }
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = execute(db,
                       "INSERT INTO overnight_runs(id,trigger,state,reason,started_at,finished_at,stats,log) "
                       "VALUES(?1,?2,'skipped',?3,?4,?4,NULL,'[]') ON CONFLICT(id) DO NOTHING",
                       run, trigger_text, reason, now);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = prune_overnight(replica); !r) return std::unexpected(r.error());
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());

  // A skip dated before the 30 newest runs is pruned at once: null.
  auto view = overnight_run(replica, run);
  if (!view) return std::unexpected(view.error());
  return json::Json{{"run", *view ? std::move(**view) : json::Json(nullptr)}};
}

Result<json::Json> overnight_checkpoint(Replica& replica, const Checkpoint& checkpoint) {
  if (auto r = check_checkpoint(checkpoint); !r) return std::unexpected(r.error());

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto state = run_state(replica, checkpoint.run);
  if (!state) return std::unexpected(state.error());
  if (*state != "running") return std::unexpected(Error::OperationConflict);
  // Items that replace stored ones with the same key count twice here.
  auto stored = single_int(db, "SELECT count(*) FROM overnight_items WHERE run=?1", checkpoint.run);
  if (!stored) return std::unexpected(stored.error());
  if (*stored + static_cast<std::int64_t>(checkpoint.items.size()) > kMaxRunItems) {
    return std::unexpected(Error::InvalidPage);
  }
  if (auto r = save_items(replica, checkpoint); !r) return std::unexpected(r.error());
  if (checkpoint.cursor) {
    if (auto r = execute(db,
                         "INSERT INTO overnight_cursors(source,cursor,updated_at) VALUES(?1,?2,?3) "
                         "ON CONFLICT(source) DO UPDATE SET cursor=excluded.cursor,updated_at=excluded.updated_at",
                         checkpoint.source, *checkpoint.cursor, checkpoint.now);
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (checkpoint.note) {
    if (auto r = append_note(replica, checkpoint); !r) return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return json::Json{{"cursor", checkpoint.cursor ? json::Json(*checkpoint.cursor) : json::Json(nullptr)},
                    {"saved", checkpoint.items.size()}};
}

Result<json::Json> overnight_items(Replica& replica, const std::string& run) {
  auto stmt = prepare(replica.db(), "SELECT body FROM overnight_items WHERE run=?1 ORDER BY item_key", run);
  if (!stmt) return std::unexpected(stmt.error());
  json::Json items = json::Json::array();
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // A body that does not parse is left out.
    if (auto body = json::parse_strict(stmt->column_text(0))) items.push_back(std::move(*body));
  }
  return json::Json{{"items", std::move(items)}};
}

Result<json::Json> overnight_reset_cursors(Replica& replica) {
  if (auto r = execute(replica.db(), "DELETE FROM overnight_cursors"); !r) return std::unexpected(r.error());
  return json::Json{{"cursors", json::Json::object()}};
}

}  // namespace ostrel::worker::overnight
