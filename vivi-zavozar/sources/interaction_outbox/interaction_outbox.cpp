#include "sources/interaction_outbox/interaction_outbox.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/crypto.h"
#include "protocol/field_access.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "text/text_rules.h"

namespace ostrel::worker {

namespace {

constexpr std::size_t kMaxEnqueueRows = 5'000;
constexpr std::int64_t kMaxOpenRows = 20'000;
constexpr std::int64_t kDueRows = 200;
constexpr std::size_t kMaxFinishIds = 200;
constexpr std::size_t kMaxKnownIds = 200;
constexpr std::size_t kMaxPersonIdBytes = 200;
constexpr std::uint64_t kMaxRunRows = 1'000'000;
constexpr std::int64_t kLastTime = 253'402'300'799;  // the last second of the year 9999
constexpr std::int64_t kMaxRetryDelay = 604'800;    // seven days
constexpr std::size_t kInteractionIdBytes = 64;

constexpr std::array<std::string_view, 3> kSources = {"imessage", "whatsapp", "instagram"};
// The codes a failed run may record. "source_missing" is the interaction
// sync's own code for a Messages or WhatsApp database that is not there
// (the usual case for Messages on Linux), kept apart from "source_unavailable".
constexpr std::array<std::string_view, 11> kRunErrors = {
    "offline",         "rejected",           "rate_limited",       "needs_consent",        "inbox_disabled",
    "instagram_paused", "server_unavailable", "source_unavailable", "contacts_unavailable", "instagram_disconnected",
    "source_missing"};

bool known_source(std::string_view source) {
  return std::find(kSources.begin(), kSources.end(), source) != kSources.end();
}

bool time_ok(std::int64_t t) { return t >= 1 && t <= kLastTime; }

// YYYY-MM-DDTHH:MM:SSZ by shape only.
bool instant_shape(std::string_view s) {
  if (s.size() != 20) return false;
  for (std::size_t i = 0; i < 20; ++i) {
    char want = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : i == 19 ? 'Z' : '0';
    if (want == '0' ? (s[i] < '0' || s[i] > '9') : s[i] != want) return false;
  }
  return true;
}

bool person_id_ok(std::string_view id) {
  if (id.empty() || id.size() > kMaxPersonIdBytes) return false;
  auto trimmed = text::trim_unicode_space(id);
  return trimmed && trimmed->size() == id.size() && text::free_of_controls(id);
}

struct InteractionRow {
  std::string person_id;
  std::string source;
  std::string direction;
  std::string day;
  std::string occurred_at;

  static InteractionRow from(const json::Json& row) {
    return {row.at("personId").get<std::string>(), row.at("source").get<std::string>(),
            row.at("direction").get<std::string>(), row.at("day").get<std::string>(),
            row.at("occurredAt").get<std::string>()};
  }

  bool valid() const {
    return person_id_ok(person_id) && known_source(source) && (direction == "in" || direction == "out") &&
           text::day_shape(day) && instant_shape(occurred_at);
  }
};

// One record per owner, person, source, direction and day.
std::string interaction_id(const std::string& owner, const InteractionRow& row) {
  std::string text = "desktop-interaction:v1:" + owner + ":" + row.person_id + ":" + row.source + ":" +
                     row.direction + ":" + row.day;
  return crypto::sha256_hex(text);
}

Result<json::Json> enqueue_interactions(Replica& replica, const json::Json& fields) {
  const auto& rows = fields.at("rows");
  const auto now = fields::integer(fields, "now");
  if (rows.size() > kMaxEnqueueRows || !time_ok(now)) return std::unexpected(Error::InvalidPage);
  std::vector<InteractionRow> records;
  records.reserve(rows.size());
  for (const auto& row : rows) {
    records.push_back(InteractionRow::from(row));
    if (!records.back().valid()) return std::unexpected(Error::InvalidPage);
  }

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto open_count = single_int(db, "SELECT count(*) FROM interaction_outbox WHERE state IN ('pending','failed')");
  if (!open_count) return std::unexpected(open_count.error());

  auto exists = db.prepare("SELECT 1 FROM interaction_outbox WHERE id=?1");
  auto insert = db.prepare(
      "INSERT INTO interaction_outbox(id,source,person_id,direction,day,occurred_at,state,created_at,updated_at) "
      "VALUES(?1,?2,?3,?4,?5,?6,'pending',?7,?7)");
  if (!exists || !insert) return std::unexpected(Error::Storage);
  std::int64_t queued = 0;
  std::int64_t existing = 0;
  for (const auto& record : records) {
    const std::string id = interaction_id(replica.owner(), record);
    if (auto r = rebind(*exists, id); !r) return std::unexpected(r.error());
    auto found = step_row(*exists);
    if (!found) return std::unexpected(found.error());
    if (*found) {
      ++existing;
      continue;
    }
    if (*open_count + queued >= kMaxOpenRows) return std::unexpected(Error::OperationConflict);
    if (auto r = rebind(*insert, id, record.source, record.person_id, record.direction, record.day, record.occurred_at, now);
        !r) {
      return std::unexpected(r.error());
    }
    if (!insert->run()) return std::unexpected(Error::Storage);
    ++queued;
  }
  // Finished records leave once their day is more than 45 days before today.
  if (auto r = execute(db,
                       "DELETE FROM interaction_outbox WHERE state IN ('synced','dropped') "
                       "AND day<date(?1,'unixepoch','-45 days')",
                       now);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return json::Json{{"owner", replica.owner()}, {"queued", queued}, {"existing", existing}};
}

Result<json::Json> due_interactions(Replica& replica, const json::Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto now = fields::integer(fields, "now");
  if (!known_source(source) || !time_ok(now)) return std::unexpected(Error::InvalidPage);
  auto stmt = prepare(replica.db(),
                      "SELECT id,person_id,source,direction,day,occurred_at,attempts FROM interaction_outbox "
                      "WHERE source=?1 AND state IN ('pending','failed') AND (retry_at IS NULL OR retry_at<=?2) "
                      "ORDER BY day,id LIMIT ?3",
                      source, now, kDueRows);
  if (!stmt) return std::unexpected(stmt.error());
  json::Json rows = json::Json::array();
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    rows.push_back({{"id", stmt->column_text(0)},
                    {"personId", stmt->column_text(1)},
                    {"source", stmt->column_text(2)},
                    {"direction", stmt->column_text(3)},
                    {"day", stmt->column_text(4)},
                    {"occurredAt", stmt->column_text(5)},
                    {"attempts", stmt->column_int64(6)}});
  }
  return json::Json{{"owner", replica.owner()}, {"rows", std::move(rows)}};
}

Result<json::Json> known_contacts(Replica& replica, const json::Json& fields) {
  const auto& ids = fields.at("ids");
  if (ids.size() > kMaxKnownIds) return std::unexpected(Error::InvalidPage);
  for (const auto& id : ids) {
    const auto& text = id.get_ref<const std::string&>();
    if (text.empty() || text.size() > kMaxPersonIdBytes) return std::unexpected(Error::InvalidPage);
  }
  auto stmt = replica.db().prepare("SELECT 1 FROM contacts_current WHERE id=?1");
  if (!stmt) return std::unexpected(Error::Storage);
  json::Json known = json::Json::array();
  for (const auto& id : ids) {
    if (auto r = rebind(*stmt, id.get_ref<const std::string&>()); !r) return std::unexpected(r.error());
    auto found = step_row(*stmt);
    if (!found) return std::unexpected(found.error());
    if (*found) known.push_back(id);
  }
  return json::Json{{"owner", replica.owner()}, {"known", std::move(known)}};
}

bool interaction_id_shape(std::string_view id) {
  if (id.size() != kInteractionIdBytes) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

Result<json::Json> finish_interactions(Replica& replica, const json::Json& fields) {
  const auto& ids = fields.at("ids");
  const auto& outcome = fields::text(fields, "outcome");
  const auto retry_at = fields::optional_integer(fields, "retry_at");
  const auto now = fields::integer(fields, "now");
  if (ids.empty() || ids.size() > kMaxFinishIds || !time_ok(now)) return std::unexpected(Error::InvalidPage);
  for (const auto& id : ids) {
    if (!interaction_id_shape(id.get_ref<const std::string&>())) return std::unexpected(Error::InvalidPage);
  }
  const bool failed = outcome == "failed";
  if (!failed && outcome != "synced" && outcome != "dropped") return std::unexpected(Error::InvalidPage);
  if (failed != retry_at.has_value()) return std::unexpected(Error::InvalidPage);
  // `now` is at most the year 9999, so the sum cannot overflow.
  if (failed && (*retry_at <= now || *retry_at > now + kMaxRetryDelay)) return std::unexpected(Error::InvalidPage);

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto update = failed ? db.prepare("UPDATE interaction_outbox SET state='failed',attempts=attempts+1,retry_at=?2,"
                                    "updated_at=?3 WHERE id=?1 AND state IN ('pending','failed')")
                       : db.prepare("UPDATE interaction_outbox SET state=?2,retry_at=NULL,updated_at=?3 "
                                    "WHERE id=?1 AND state IN ('pending','failed')");
  if (!update) return std::unexpected(Error::Storage);
  std::int64_t changed = 0;
  for (const auto& id : ids) {
    const auto& text = id.get_ref<const std::string&>();
    auto bound = failed ? rebind(*update, text, *retry_at, now) : rebind(*update, text, outcome, now);
    if (!bound) return std::unexpected(bound.error());
    if (!update->run()) return std::unexpected(Error::Storage);
    changed += db.changes();
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return json::Json{{"owner", replica.owner()}, {"changed", changed}};
}

Result<json::Json> interaction_sync_status_of(Replica& replica, const std::string& source) {
  auto& db = replica.db();
  json::Json status{{"owner", replica.owner()}, {"source", source}, {"lastRunAt", nullptr}, {"lastSuccessAt", nullptr},
                    {"lastError", nullptr},     {"lastRows", 0}};
  auto run = prepare(db, "SELECT last_run_at,last_success_at,last_error,last_rows FROM interaction_sync_runs WHERE source=?1",
                     source);
  if (!run) return std::unexpected(run.error());
  auto has_run = step_row(*run);
  if (!has_run) return std::unexpected(has_run.error());
  if (*has_run) {
    status["lastRunAt"] = run->column_int64(0);
    auto success = run->column_optional_int64(1);
    status["lastSuccessAt"] = success ? json::Json(*success) : json::Json(nullptr);
    auto error = run->column_optional_text(2);
    status["lastError"] = error ? json::Json(*error) : json::Json(nullptr);
    status["lastRows"] = run->column_int64(3);
  }

  auto retry = prepare(db, "SELECT min(retry_at) FROM interaction_outbox WHERE source=?1 AND state='failed'", source);
  if (!retry) return std::unexpected(retry.error());
  auto has_retry = step_row(*retry);
  if (!has_retry || !*has_retry) return std::unexpected(Error::Storage);
  auto next = retry->column_optional_int64(0);
  status["nextRetryAt"] = next ? json::Json(*next) : json::Json(nullptr);

  auto count = db.prepare("SELECT count(*) FROM interaction_outbox WHERE source=?1 AND state=?2");
  if (!count) return std::unexpected(Error::Storage);
  std::int64_t counts[4] = {};
  const char* states[4] = {"pending", "failed", "synced", "dropped"};
  for (int i = 0; i < 4; ++i) {
    if (auto r = rebind(*count, source, states[i]); !r) return std::unexpected(r.error());
    auto n = single_int(*count);
    if (!n) return std::unexpected(n.error());
    counts[i] = *n;
  }
  // A failed record is still waiting: `pending` counts it too.
  status["pending"] = counts[0] + counts[1];
  status["failed"] = counts[1];
  status["synced"] = counts[2];
  status["dropped"] = counts[3];
  return status;
}

Result<json::Json> interaction_sync_status(Replica& replica, const json::Json& fields) {
  const auto& source = fields::text(fields, "source");
  if (!known_source(source)) return std::unexpected(Error::InvalidPage);
  return interaction_sync_status_of(replica, source);
}

Result<json::Json> record_interaction_run(Replica& replica, const json::Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto now = fields::integer(fields, "now");
  const auto rows = fields::unsigned_integer(fields, "rows");
  const auto error = fields::optional_text(fields, "error");
  if (!known_source(source) || rows > kMaxRunRows || !time_ok(now)) return std::unexpected(Error::InvalidPage);
  if (error && std::find(kRunErrors.begin(), kRunErrors.end(), *error) == kRunErrors.end()) {
    return std::unexpected(Error::InvalidPage);
  }
  // A failed run keeps the last success and its row count.
  if (auto r = execute(replica.db(),
                       "INSERT INTO interaction_sync_runs(source,last_run_at,last_success_at,last_error,last_rows) "
                       "VALUES(?1,?2,CASE WHEN ?3 IS NULL THEN ?2 END,?3,?4) "
                       "ON CONFLICT(source) DO UPDATE SET last_run_at=excluded.last_run_at,"
                       "last_error=excluded.last_error,"
                       "last_success_at=CASE WHEN excluded.last_error IS NULL THEN excluded.last_run_at "
                       "ELSE interaction_sync_runs.last_success_at END,"
                       "last_rows=CASE WHEN excluded.last_error IS NULL THEN excluded.last_rows "
                       "ELSE interaction_sync_runs.last_rows END",
                       source, now, error, static_cast<std::int64_t>(rows));
      !r) {
    return std::unexpected(r.error());
  }
  return interaction_sync_status_of(replica, source);
}

}  // namespace

Result<void> initialize_interaction_outbox(Replica& replica) {
  if (!create_schema(replica, 
          "CREATE TABLE IF NOT EXISTS interaction_outbox(id TEXT PRIMARY KEY,source TEXT NOT NULL,"
          "person_id TEXT NOT NULL,direction TEXT NOT NULL CHECK(direction IN ('in','out')),day TEXT NOT NULL,"
          "occurred_at TEXT NOT NULL,state TEXT NOT NULL CHECK(state IN ('pending','failed','synced','dropped')),"
          "attempts INTEGER NOT NULL DEFAULT 0,retry_at INTEGER,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL);"
          "CREATE INDEX IF NOT EXISTS interaction_outbox_due ON interaction_outbox(source,state,retry_at);"
          "CREATE TABLE IF NOT EXISTS interaction_sync_runs(source TEXT PRIMARY KEY,last_run_at INTEGER NOT NULL,"
          "last_success_at INTEGER,last_error TEXT,last_rows INTEGER NOT NULL DEFAULT 0);")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

void register_interaction_outbox_handlers(Handlers& handlers) {
  handlers.add(Command::enqueue_interactions, enqueue_interactions);
  handlers.add(Command::due_interactions, due_interactions);
  handlers.add(Command::known_contacts, known_contacts);
  handlers.add(Command::finish_interactions, finish_interactions);
  handlers.add(Command::record_interaction_run, record_interaction_run);
  handlers.add(Command::interaction_sync_status, interaction_sync_status);
}

}  // namespace ostrel::worker
