#include <cstdio>
#include <ctime>
#include <set>

#include "protocol/handlers.h"
#include "protocol/field_access.h"
#include "replies/reply_outbox/reply_outbox.h"
#include "replies/reply_outbox/thread_steps.h"
#include "store/replica.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker::reply_outbox {

namespace {

using json::Json;

constexpr std::int64_t kDueRows = 20;
constexpr std::int64_t kMaxRetryDelay = 604'800;  // 7 days
constexpr std::size_t kMaxStates = 500;
constexpr std::size_t kMaxNudgeSources = 3;
constexpr std::int64_t kNudgeGap = 72'000;  // 20 hours
constexpr std::size_t kMaxDraftChars = 20'000;
constexpr std::size_t kMaxSummaryChars = 280;

// YYYY-MM-DDTHH:MM:SSZ of a time in UTC.
std::string rfc3339(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

struct Switches {
  bool draft_sync = false;
  bool auto_draft = false;
  bool daily_nudge = false;
  std::optional<std::int64_t> nudged_at;
  bool row = false;
};

Result<Switches> read_switches(sqlite::Database& db) {
  auto stmt = prepare(db, "SELECT draft_sync=1,auto_draft=1,daily_nudge=1,nudged_at FROM reply_settings WHERE id=1");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return Switches{};
  return Switches{stmt->column_int64(0) != 0, stmt->column_int64(1) != 0, stmt->column_int64(2) != 0,
                  stmt->column_optional_int64(3), true};
}

Result<Json> due_replies(Replica& replica, const Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto now = fields::integer(fields, "now");
  if (!source_name(source) || !valid_time(now)) return std::unexpected(Error::InvalidPage);
  auto& db = replica.db();
  auto switches = read_switches(db);
  if (!switches) return std::unexpected(switches.error());
  auto stmt = prepare(db,
                      "SELECT thread_id,source,op,person_id,received_at,version,attempts,snooze_until,reason,"
                      "responded_at,draft_pending,draft,summary FROM reply_threads "
                      "WHERE source=?1 AND (retry_at IS NULL OR retry_at<=?2) AND "
                      "((op IS NOT NULL AND NOT (op='upsert' AND person_id='')) OR "
                      "(op IS NULL AND snooze_op=1 AND cloud_seen=1 AND status='open')) "
                      "ORDER BY updated_at,thread_id LIMIT ?3",
                      source, now, kDueRows);
  if (!stmt) return std::unexpected(stmt.error());
  auto optional_text = [&](int c) { return stmt->is_null(c) ? Json(nullptr) : Json(stmt->column_text(c)); };
  Json rows = Json::array();
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto op = stmt->is_null(2) ? std::string("snooze") : stmt->column_text(2);
    Json item{{"threadId", stmt->column_text(0)},     {"source", stmt->column_text(1)},
              {"op", op},                             {"personId", stmt->column_text(3)},
              {"receivedAt", rfc3339(stmt->column_int64(4))}, {"version", stmt->column_int64(5)},
              {"attempts", stmt->column_int64(6)}};
    if (op == "snooze") {
      auto until = stmt->column_optional_int64(7);
      item["snoozeUntil"] = until && *until > now ? Json(rfc3339(*until)) : Json(nullptr);
    } else if (op == "resolve") {
      item["reason"] = optional_text(8);
      auto responded = stmt->column_optional_int64(9);
      item["respondedAt"] = responded ? Json(rfc3339(*responded)) : Json(nullptr);
    } else if (switches->draft_sync && stmt->column_int64(10) == 1) {
      item["draftSync"] = true;
      item["draft"] = optional_text(11);
      item["summary"] = optional_text(12);
    }
    rows.push_back(std::move(item));
  }
  return Json{{"owner", replica.owner()}, {"rows", std::move(rows)}};
}

Result<Json> finish_reply(Replica& replica, const Json& fields) {
  const auto& thread_id = fields::text(fields, "thread_id");
  const auto version = fields::integer(fields, "version");
  const auto& outcome = fields::text(fields, "outcome");
  const auto retry_at = fields::optional_integer(fields, "retry_at");
  const auto now = fields::integer(fields, "now");
  if (!thread_id_form(thread_id) || !valid_time(now)) return std::unexpected(Error::InvalidPage);
  const bool failed = outcome == "failed";
  if (failed != retry_at.has_value()) return std::unexpected(Error::InvalidPage);
  if (retry_at && (*retry_at <= now || *retry_at > now + kMaxRetryDelay)) return std::unexpected(Error::InvalidPage);
  // Each outcome's writes, for the pending work it fits.
  const char* sql = nullptr;
  if (outcome == "synced") {
    sql = "UPDATE reply_threads SET draft_pending=CASE WHEN op='upsert' THEN 0 ELSE draft_pending END,"
          "cloud_seen=CASE WHEN op='upsert' THEN 1 ELSE cloud_seen END,op=NULL,attempts=0,retry_at=NULL,"
          "updated_at=?3 WHERE thread_id=?1 AND version=?2 AND op IS NOT NULL";
  } else if (failed) {
    sql = "UPDATE reply_threads SET attempts=attempts+1,retry_at=?4,updated_at=?3 "
          "WHERE thread_id=?1 AND version=?2 AND (op IS NOT NULL OR snooze_op=1)";
  } else if (outcome == "snoozed") {
    sql = "UPDATE reply_threads SET snooze_op=0,attempts=0,retry_at=NULL,updated_at=?3 "
          "WHERE thread_id=?1 AND version=?2 AND op IS NULL AND snooze_op=1";
  } else if (outcome == "dropped") {
    sql = "UPDATE reply_threads SET op=NULL,status=CASE WHEN status='open' THEN 'closed' ELSE status END,"
          "blocked_through=received_at,attempts=0,retry_at=NULL,draft_pending=0,snooze_op=0,updated_at=?3 "
          "WHERE thread_id=?1 AND version=?2 AND (op IS NOT NULL OR snooze_op=1)";
  } else if (outcome == "dismissed" || outcome == "responded") {
    sql = "UPDATE reply_threads SET op=NULL,status=?5,blocked_through=received_at,attempts=0,retry_at=NULL,"
          "draft_pending=0,snooze_op=0,snooze_until=NULL,updated_at=?3 "
          "WHERE thread_id=?1 AND version=?2 AND (op IS NOT NULL OR snooze_op=1)";
  } else {
    return std::unexpected(Error::InvalidPage);
  }
  auto& db = replica.db();
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(Error::Storage);
  const int count = stmt->parameter_count();
  if (!stmt->bind(1, std::string_view(thread_id)) || !stmt->bind(2, version) || !stmt->bind(3, now) ||
      (count >= 4 && !stmt->bind(4, retry_at)) || (count >= 5 && !stmt->bind(5, std::string_view(outcome))) ||
      !stmt->run()) {
    return std::unexpected(Error::Storage);
  }
  return Json{{"owner", replica.owner()}, {"changed", db.changes()}};
}

// One state of the account service, checked.
struct CloudState {
  std::string thread_id;
  std::string status;
  std::int64_t received_at = 0;
  std::optional<std::int64_t> snooze_until;
};

Result<Json> apply_reply_states(Replica& replica, const Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto& given = fields.at("states");
  const auto now = fields::integer(fields, "now");
  if (!source_name(source) || given.size() > kMaxStates || !valid_time(now)) return std::unexpected(Error::InvalidPage);
  std::vector<CloudState> states;
  for (const auto& state : given) {
    CloudState s{fields::text(state, "sourceThreadId"), fields::text(state, "status"),
                 fields::integer(state, "receivedAt"), fields::optional_integer(state, "snoozeUntil")};
    const bool known = s.status == "pending" || s.status == "snoozed" || s.status == "responded" || s.status == "dismissed";
    if (!thread_id_form(s.thread_id) || !known || !valid_time(s.received_at) ||
        (s.snooze_until && !valid_time(*s.snooze_until))) {
      return std::unexpected(Error::InvalidPage);
    }
    states.push_back(std::move(s));
  }
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  std::int64_t closed = 0, snoozed = 0, woken = 0;
  for (const auto& s : states) {
    auto read = prepare(db,
                        "SELECT received_at,snooze_op,snooze_until FROM reply_threads "
                        "WHERE thread_id=?1 AND source=?2 AND status='open'",
                        s.thread_id, source);
    if (!read) return std::unexpected(read.error());
    auto row = step_row(*read);
    if (!row) return std::unexpected(row.error());
    if (!*row || s.received_at < read->column_int64(0)) continue;
    const bool local_snooze = read->column_int64(1) == 1;
    const auto stored_until = read->column_optional_int64(2);
    if (auto r = execute(db, "UPDATE reply_threads SET cloud_seen=1 WHERE thread_id=?1", s.thread_id); !r) {
      return std::unexpected(r.error());
    }
    if (s.status == "responded" || s.status == "dismissed") {
      if (auto r = execute(db,
                           "UPDATE reply_threads SET status=?2,reason=?2,op=NULL,blocked_through=received_at,"
                           "version=version+1,attempts=0,retry_at=NULL,draft_pending=0,snooze_until=NULL,snooze_op=0,"
                           "updated_at=?3 WHERE thread_id=?1",
                           s.thread_id, s.status, now);
          !r) {
        return std::unexpected(r.error());
      }
      ++closed;
    } else if (local_snooze) {
      continue;
    } else if (s.status == "snoozed" && s.snooze_until && *s.snooze_until > now) {
      if (stored_until == s.snooze_until) continue;
      if (auto r = execute(db, "UPDATE reply_threads SET snooze_until=?2,updated_at=?3 WHERE thread_id=?1", s.thread_id,
                           *s.snooze_until, now);
          !r) {
        return std::unexpected(r.error());
      }
      ++snoozed;
    } else if (stored_until && *stored_until > now) {
      if (auto r = execute(db, "UPDATE reply_threads SET snooze_until=NULL,updated_at=?2 WHERE thread_id=?1",
                           s.thread_id, now);
          !r) {
        return std::unexpected(r.error());
      }
      ++woken;
    }
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Json{{"owner", replica.owner()}, {"closed", closed}, {"snoozed", snoozed}, {"woken", woken}};
}

Result<Json> save_draft_command(Replica& replica, const Json& fields) {
  return save_reply_draft(replica, fields::text(fields, "source"), fields::text(fields, "peer"),
                          fields::text(fields, "draft"), fields::optional_text(fields, "summary"),
                          fields::integer(fields, "now"));
}

Result<Json> reply_settings(Replica& replica, const Json& fields) {
  const auto now = fields::integer(fields, "now");
  if (!valid_time(now)) return std::unexpected(Error::InvalidPage);
  auto flag = [&](const char* key) -> std::optional<bool> {
    const auto& v = fields.at(key);
    if (v.is_null()) return std::nullopt;
    return v.get<bool>();
  };
  const auto draft_sync = flag("draft_sync");
  const auto auto_draft = flag("auto_draft");
  const auto daily_nudge = flag("daily_nudge");
  auto& db = replica.db();
  if (daily_nudge) {
    if (auto r = execute(db,
                         "INSERT INTO reply_settings(id,daily_nudge) VALUES(1,?1) "
                         "ON CONFLICT(id) DO UPDATE SET daily_nudge=excluded.daily_nudge",
                         std::int64_t{*daily_nudge});
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (draft_sync || auto_draft) {
    auto stored = read_switches(db);
    if (!stored) return std::unexpected(stored.error());
    const bool sync = draft_sync.value_or(stored->draft_sync);
    const bool drafting = auto_draft.value_or(stored->auto_draft);
    auto tx = begin_deferred(db);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = execute(db,
                         "INSERT INTO reply_settings(id,draft_sync,auto_draft) VALUES(1,?1,?2) "
                         "ON CONFLICT(id) DO UPDATE SET draft_sync=excluded.draft_sync,auto_draft=excluded.auto_draft",
                         std::int64_t{sync}, std::int64_t{drafting});
        !r) {
      return std::unexpected(r.error());
    }
    if (sync && !stored->draft_sync) {
      if (auto r = execute(db,
                           "UPDATE reply_threads SET draft_pending=1,op='upsert',version=version+1,attempts=0,"
                           "retry_at=NULL,updated_at=?1 WHERE status='open' AND draft IS NOT NULL",
                           now);
          !r) {
        return std::unexpected(r.error());
      }
    }
    if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  }
  auto now_set = read_switches(db);
  if (!now_set) return std::unexpected(now_set.error());
  return Json{{"owner", replica.owner()},
              {"draftSync", now_set->draft_sync},
              {"autoDraft", now_set->auto_draft},
              {"dailyNudge", now_set->daily_nudge}};
}

Result<Json> reply_nudge(Replica& replica, const Json& fields) {
  const auto& sources = fields.at("sources");
  const auto now = fields::integer(fields, "now");
  const auto hour = fields::unsigned_integer(fields, "local_hour");
  if (sources.size() > kMaxNudgeSources || hour > 23 || !valid_time(now)) return std::unexpected(Error::InvalidPage);
  std::set<std::string> wanted;
  for (const auto& s : sources) {
    if (!source_name(s.get_ref<const std::string&>())) return std::unexpected(Error::InvalidPage);
    wanted.insert(s.get<std::string>());
  }
  auto& db = replica.db();
  auto switches = read_switches(db);
  if (!switches) return std::unexpected(switches.error());
  std::int64_t count = 0;
  if (!wanted.empty()) {
    // A person waiting in two sources counts once; a thread without a
    // person counts by itself.
    auto stmt = prepare(db,
                        "SELECT source,CASE WHEN person_id='' THEN 't:'||thread_id ELSE 'p:'||person_id END "
                        "FROM reply_threads WHERE status='open' AND received_at>=?1-?2 "
                        "AND (snooze_until IS NULL OR snooze_until<=?1)",
                        now, kOwedWindow);
    if (!stmt) return std::unexpected(stmt.error());
    std::set<std::string> people;
    for (;;) {
      auto row = step_row(*stmt);
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      if (wanted.contains(stmt->column_text(0))) people.insert(stmt->column_text(1));
    }
    count = static_cast<std::int64_t>(people.size());
  }
  const bool due = !switches->nudged_at || now - *switches->nudged_at < 0 || now - *switches->nudged_at >= kNudgeGap;
  const bool notify = hour >= 9 && switches->row && switches->daily_nudge && count > 0 && due;
  if (notify) {
    if (auto r = execute(db, "UPDATE reply_settings SET nudged_at=?1 WHERE id=1", now); !r) return std::unexpected(r.error());
  }
  return Json{{"owner", replica.owner()}, {"notify", notify}, {"count", count}};
}

}  // namespace

Result<Json> save_reply_draft(Replica& replica, std::string_view source, std::string_view peer,
                              const std::string& draft, const std::optional<std::string>& summary, std::int64_t now) {
  std::optional<std::string> kept;
  if (summary) {
    auto trimmed = text::trim_unicode_space(*summary);
    if (!trimmed) return std::unexpected(Error::InvalidPage);
    if (!trimmed->empty()) kept = std::string(*trimmed);
  }
  if (!source_name(source) || !conversation_peer(peer) || !valid_time(now)) return std::unexpected(Error::InvalidPage);
  auto draft_chars = text::char_count(draft);
  if (text::blank(draft) || !draft_chars || *draft_chars > kMaxDraftChars || draft.find('\0') != std::string::npos) {
    return std::unexpected(Error::InvalidPage);
  }
  if (kept && (text::char_count(*kept).value_or(SIZE_MAX) > kMaxSummaryChars || !one_line(*kept))) {
    return std::unexpected(Error::InvalidPage);
  }
  auto thread_id = reply_thread_id(replica, source, peer);
  if (!thread_id) return std::unexpected(thread_id.error());
  auto& db = replica.db();
  auto switches = read_switches(db);
  if (!switches) return std::unexpected(switches.error());
  const bool sync = switches->draft_sync;
  auto stmt = db.prepare(
      "UPDATE reply_threads SET draft=?2,summary=?3,draft_origin=NULL,draft_at=?4,draft_pending=?5,updated_at=?4,"
      "op=CASE WHEN ?5=1 THEN 'upsert' ELSE op END,version=version+?5,"
      "attempts=CASE WHEN ?5=1 THEN 0 ELSE attempts END,retry_at=CASE WHEN ?5=1 THEN NULL ELSE retry_at END "
      "WHERE thread_id=?1 AND status='open'");
  if (!stmt || !stmt->bind(1, std::string_view(*thread_id)) || !stmt->bind(2, std::string_view(draft)) ||
      !stmt->bind(3, kept) || !stmt->bind(4, now) || !stmt->bind(5, std::int64_t{sync}) || !stmt->run()) {
    return std::unexpected(Error::Storage);
  }
  const bool saved = db.changes() == 1;
  return Json{{"owner", replica.owner()}, {"threadId", *thread_id}, {"saved", saved}, {"queued", saved && sync}};
}

void register_sync_commands(Handlers& handlers) {
  handlers.add(Command::due_replies, due_replies);
  handlers.add(Command::finish_reply, finish_reply);
  handlers.add(Command::apply_reply_states, apply_reply_states);
  handlers.add(Command::save_reply_draft, save_draft_command);
  handlers.add(Command::reply_settings, reply_settings);
  handlers.add(Command::reply_nudge, reply_nudge);
}

}  // namespace ostrel::worker::reply_outbox
