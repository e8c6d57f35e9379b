#include "sources/communication/signal_events.h"

#include <algorithm>
#include <string>

#include "protocol/handlers.h"
#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker {

namespace communication {

namespace {

using json::Json;

std::unexpected<Error> fail(Error error) { return std::unexpected(error); }

const std::string& text_of(const Json& value) { return value.get_ref<const std::string&>(); }

bool event_id(const std::string& id) {
  return id.size() == kEventIdChars && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool valid_batch(const Json& events, std::int64_t start, std::int64_t observed_at) {
  if (events.size() > kMaxEventsPerBatch) return false;
  return std::all_of(events.begin(), events.end(), [&](const Json& event) {
    const auto& peer = text_of(event.at("peer"));
    const auto at = event.at("at").get<std::int64_t>();
    const auto name_chars = text::char_count(text_of(event.at("name")));
    return event_id(text_of(event.at("id"))) && !peer.empty() && peer.size() <= kMaxPeerBytes && name_chars &&
           *name_chars <= kMaxNameChars && at >= start && at <= observed_at;
  });
}

// Steps 2 to 8: the batch kept, old and excess events dropped, coverage
// marked; gives the partial mark in force.
Result<std::int64_t> keep_batch(sqlite::Database& db, const Json& events, std::int64_t start, std::int64_t observed_at,
                                bool partial) {
  auto tx = begin_deferred(db);
  if (!tx) return fail(tx.error());
  if (auto r = execute(db, "DELETE FROM local_signal_events WHERE at<?1", start); !r) return fail(r.error());
  auto insert = prepare(db, "INSERT OR IGNORE INTO local_signal_events(id,peer,name,at,sent) VALUES(?1,?2,?3,?4,?5)");
  if (!insert) return fail(insert.error());
  for (const auto& event : events) {
    if (auto r = rebind(*insert, text_of(event.at("id")), text_of(event.at("peer")), text_of(event.at("name")),
                        event.at("at").get<std::int64_t>(), std::int64_t{event.at("sent").get<bool>() ? 1 : 0});
        !r) {
      return fail(r.error());
    }
    if (!insert->run()) return fail(Error::Storage);
  }

  auto count = sqlite::query_int64(db, "SELECT COUNT(*) FROM local_signal_events");
  if (!count || !*count) return fail(Error::Storage);
  bool mark = partial;
  if (**count > kMaxStoredEvents) {
    if (auto r = execute(db,
                         "DELETE FROM local_signal_events WHERE id IN (SELECT id FROM local_signal_events "
                         "ORDER BY at DESC,id DESC LIMIT -1 OFFSET ?1)",
                         kMaxStoredEvents);
        !r) {
      return fail(r.error());
    }
    mark = true;
  }
  if (mark) {
    // observed_at is at most kMaxUnixTime, so the mark cannot overflow.
    if (auto r = execute(db,
                         "INSERT INTO local_signal_coverage(id,partial_until) VALUES(1,?1) ON CONFLICT(id) "
                         "DO UPDATE SET partial_until=MAX(partial_until,excluded.partial_until)",
                         observed_at + kWindowSeconds);
        !r) {
      return fail(r.error());
    }
  }
  auto partial_until = sqlite::query_int64(db, "SELECT COALESCE((SELECT partial_until FROM local_signal_coverage WHERE id=1),0)");
  if (!partial_until || !*partial_until) return fail(Error::Storage);
  if (auto r = commit(*tx); !r) return fail(r.error());
  return **partial_until;
}

// The partner's days in the window, newest first.
Result<Json> partner_days(sqlite::Database& db, const std::string& peer, std::int64_t start, std::int64_t observed_at) {
  auto stmt = prepare(db,
                      "SELECT strftime('%Y-%m-%d',at,'unixepoch','localtime'),MIN(CASE WHEN sent=0 THEN at END),"
                      "MIN(CASE WHEN sent=1 THEN at END) FROM local_signal_events WHERE peer=?1 AND at>=?2 AND at<=?3 "
                      "GROUP BY 1 ORDER BY 1 DESC LIMIT 30",
                      peer, start, observed_at);
  if (!stmt) return fail(stmt.error());
  Json days = Json::array();
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return fail(row.error());
    if (!*row) break;
    auto first = [&](int column) { return stmt->is_null(column) ? Json(nullptr) : Json(stmt->column_int64(column)); };
    days.push_back({{"day", stmt->column_text(0)},
                    {"in", !stmt->is_null(1)},
                    {"out", !stmt->is_null(2)},
                    {"firstInAt", first(1)},
                    {"firstOutAt", first(2)}});
  }
  return days;
}

// Steps 9 to 11: the summary of the window after the batch.
Result<Json> summary(sqlite::Database& db, std::int64_t start, std::int64_t observed_at, std::int64_t partial_until) {
  auto stmt = prepare(db,
                      "SELECT peer,(SELECT name FROM local_signal_events n WHERE n.peer=e.peer ORDER BY at DESC,id DESC "
                      "LIMIT 1),MAX(at),SUM(sent),SUM(1-sent),MAX(CASE WHEN sent=0 THEN at END),"
                      "MAX(CASE WHEN sent=1 THEN at END) FROM local_signal_events e WHERE at>=?1 AND at<=?2 "
                      "GROUP BY peer ORDER BY MAX(at) DESC,peer LIMIT 201",
                      start, observed_at);
  if (!stmt) return fail(stmt.error());
  Json rows = Json::array();
  bool overflow = false;
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return fail(row.error());
    if (!*row) break;
    if (rows.size() == static_cast<std::size_t>(kMaxPartners)) {
      overflow = true;
      break;
    }
    auto latest = [&](int column) { return stmt->is_null(column) ? Json(nullptr) : Json(stmt->column_int64(column)); };
    rows.push_back({{"peer", stmt->column_text(0)},
                    {"name", stmt->column_text(1)},
                    {"lastAt", stmt->column_int64(2)},
                    {"sent", stmt->column_int64(3)},
                    {"received", stmt->column_int64(4)},
                    {"lastInboundAt", latest(5)},
                    {"lastOutboundAt", latest(6)}});
  }
  for (auto& row : rows) {
    auto days = partner_days(db, text_of(row.at("peer")), start, observed_at);
    if (!days) return fail(days.error());
    row["days"] = std::move(*days);
  }
  return Json{{"schemaVersion", 2},
              {"source", "signal"},
              {"checkedAt", observed_at},
              {"windowDays", 30},
              {"partial", partial_until > observed_at || overflow},
              {"coverage", kCoverage},
              {"rows", std::move(rows)}};
}

}  // namespace

Result<void> initialize_communication(Replica& replica) {
  if (!create_schema(replica, 
          "CREATE TABLE IF NOT EXISTS local_signal_events(id TEXT PRIMARY KEY,peer TEXT NOT NULL,name TEXT NOT NULL,"
          "at INTEGER NOT NULL,sent INTEGER NOT NULL CHECK(sent IN (0,1)));"
          "CREATE INDEX IF NOT EXISTS signal_event_time ON local_signal_events(at);"
          "CREATE INDEX IF NOT EXISTS signal_event_peer_time ON local_signal_events(peer,at DESC);"
          "CREATE TABLE IF NOT EXISTS local_signal_coverage(id INTEGER PRIMARY KEY CHECK(id=1),"
          "partial_until INTEGER NOT NULL);")) {
    return fail(Error::Storage);
  }
  return {};
}

Result<Json> save_signal_events(Replica& replica, const Json& events, std::int64_t observed_at, bool partial) {
  // The range check comes first: the window start and the partial mark are
  // computed from observed_at, and a far-future time must not empty the store.
  if (!valid_time(observed_at)) return fail(Error::InvalidPage);
  const std::int64_t start = observed_at - kWindowSeconds;
  if (!valid_batch(events, start, observed_at)) return fail(Error::InvalidPage);
  auto& db = replica.db();
  auto partial_until = keep_batch(db, events, start, observed_at, partial);
  if (!partial_until) return fail(partial_until.error());
  return summary(db, start, observed_at, *partial_until);
}

}  // namespace communication

void register_communication_handlers(Handlers& handlers) {
  handlers.add(Command::save_signal_events, [](Replica& replica, const json::Json& fields) {
    return communication::save_signal_events(replica, fields.at("events"), fields.at("observed_at").get<std::int64_t>(),
                                             fields.at("partial").get<bool>());
  });
}

}  // namespace ostrel::worker
