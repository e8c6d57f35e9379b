// The person a conversation belongs to, the Instagram account binding and
// the thread key of a conversation. A relink writes the new person into the
// conversation's unsent rows and records a relink for every account under
// which the cloud archive already holds it; binding Instagram to an account
// moves what was queued under the local account to that account's keys.
#include "sources/message_archive/archive_common.h"
#include "sources/message_archive/archive_handlers.h"
#include "sources/message_archive/archive_keys.h"
#include "protocol/field_access.h"
#include "store/statements.h"
#include "text/text_rules.h"

namespace ostrel::worker::message_archive {

namespace {

constexpr std::size_t kMaxPeerBytes = 320;
constexpr std::size_t kMaxPersonIdBytes = 200;
constexpr std::size_t kMaxAccountBytes = 200;
constexpr std::int64_t kRelinkBatch = 50;

bool person_ok(const std::string& person) {
  auto trimmed = text::trim_unicode_space(person);
  return !person.empty() && person.size() <= kMaxPersonIdBytes && trimmed && trimmed->size() == person.size() &&
         text::free_of_controls(person);
}

Result<json::Json> relink(Replica& replica, const json::Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto& peer = fields::text(fields, "peer");
  const auto person = fields::optional_text(fields, "person_id");
  const auto now = fields::integer(fields, "now");
  if (!known_source(source) || peer.empty() || peer.size() > kMaxPeerBytes || !text::free_of_controls(peer) ||
      !time_ok(now) || (person && !person_ok(*person))) {
    return std::unexpected(Error::InvalidPage);
  }
  auto secret = replica.reply_key();
  if (!secret) return std::unexpected(secret.error());
  const std::string thread = key_hex(secret->view(), "thread", source, peer);
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto enabled = source_enabled(db, source);
  if (!enabled) return std::unexpected(enabled.error());
  if (!*enabled) return json::Json{{"owner", replica.owner()}, {"queued", false}, {"updated", 0}};
  if (auto r = execute(db,
                       "UPDATE archive_queue SET person_id=?3 WHERE source=?1 AND thread_key=?2 "
                       "AND state IN ('pending','failed')",
                       source, thread, person);
      !r) {
    return std::unexpected(r.error());
  }
  const std::int64_t updated = db.changes();
  if (auto r = execute(db,
                       "INSERT INTO archive_thread_relinks(source,account_key,thread_key,person_id,updated_at) "
                       "SELECT source,account_key,thread_key,?3,?4 FROM archive_known WHERE source=?1 AND thread_key=?2 "
                       "ON CONFLICT(source,account_key,thread_key) DO UPDATE SET person_id=excluded.person_id,"
                       "updated_at=excluded.updated_at",
                       source, thread, person, now);
      !r) {
    return std::unexpected(r.error());
  }
  const bool queued = db.changes() > 0;
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return json::Json{{"owner", replica.owner()}, {"queued", queued}, {"updated", updated}};
}

Result<json::Json> relinks_due(Replica& replica, const json::Json& fields) {
  const auto& source = fields::text(fields, "source");
  if (!known_source(source)) return std::unexpected(Error::InvalidPage);
  auto& db = replica.db();
  json::Json result{{"owner", replica.owner()}, {"accountKey", nullptr}, {"generation", nullptr},
                    {"rows", json::Json::array()}};
  auto generation = current_generation(db, source);
  if (!generation) return std::unexpected(generation.error());
  if (!*generation) return result;
  result["generation"] = **generation;
  auto first = prepare(db,
                       "SELECT r.account_key FROM archive_thread_relinks r JOIN archive_settings s ON s.source=r.source "
                       "WHERE r.source=?1 AND (r.source<>'instagram' OR s.account_key=r.account_key) "
                       "ORDER BY r.updated_at,r.thread_key LIMIT 1",
                       source);
  if (!first) return std::unexpected(first.error());
  auto any = step_row(*first);
  if (!any) return std::unexpected(any.error());
  if (!*any) return result;
  const std::string account = first->column_text(0);
  auto stmt = prepare(db,
                      "SELECT person_id,thread_key,updated_at FROM archive_thread_relinks WHERE source=?1 AND account_key=?2 "
                      "ORDER BY updated_at,thread_key LIMIT ?3",
                      source, account, kRelinkBatch);
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto person = stmt->column_optional_text(0);
    result["rows"].push_back({{"accountKey", account},
                              {"personId", person ? json::Json(*person) : json::Json(nullptr)},
                              {"threadKey", stmt->column_text(1)},
                              {"updatedAt", stmt->column_int64(2)}});
  }
  result["accountKey"] = account;
  return result;
}

bool key_member(const json::Json& entry, const char* name) {
  auto it = entry.find(name);
  return it != entry.end() && it->is_string() && key_shape(it->get_ref<const std::string&>());
}

Result<json::Json> relinks_done(Replica& replica, const json::Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto& rows = fields.at("rows");
  if (!known_source(source) || rows.size() > static_cast<std::size_t>(kRelinkBatch)) {
    return std::unexpected(Error::InvalidPage);
  }
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto remove = db.prepare(
      "DELETE FROM archive_thread_relinks WHERE source=?1 AND account_key=?2 AND thread_key=?3 AND updated_at=?4 "
      "AND person_id IS ?5");
  if (!remove) return std::unexpected(Error::Storage);
  std::int64_t removed = 0;
  for (const auto& entry : rows) {
    if (!entry.is_object() || !key_member(entry, "accountKey") || !key_member(entry, "threadKey")) {
      return std::unexpected(Error::InvalidPage);
    }
    auto at = entry.find("updatedAt");
    if (at == entry.end() || !at->is_number_integer() ||
        (at->is_number_unsigned() && at->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
      return std::unexpected(Error::InvalidPage);
    }
    auto person = fields::member_or_null(entry, "personId");
    std::optional<std::string> person_id = person.is_string() ? std::optional(person.get<std::string>()) : std::nullopt;
    auto n = run_bound(db, *remove, source, entry.at("accountKey").get<std::string>(),
                       entry.at("threadKey").get<std::string>(), at->get<std::int64_t>(), person_id);
    if (!n) return std::unexpected(n.error());
    removed += *n;
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return json::Json{{"owner", replica.owner()}, {"removed", removed}};
}

// Moves everything of `source` kept under `from` to `to`. Where both hold a
// row of one row key, a deletion beats anything else, then the higher
// revision wins, and a tie keeps the row under `to`; downloads follow their
// row. Returns the number of queue rows moved.
Result<std::int64_t> rekey(sqlite::Database& db, std::string_view source, const std::string& from, const std::string& to) {
  if (from == to) return 0;
  const char* steps[] = {
      "DELETE FROM archive_queue AS t WHERE t.source=?1 AND t.account_key=?3 AND EXISTS (SELECT 1 FROM archive_queue f "
      "WHERE f.source=?1 AND f.account_key=?2 AND f.row_key=t.row_key AND ((f.kind='delete' AND t.kind<>'delete') "
      "OR (f.kind<>'delete' AND t.kind<>'delete' AND f.revision>t.revision)))",
      "DELETE FROM archive_downloads AS d WHERE d.source=?1 AND d.account_key=?3 AND NOT EXISTS (SELECT 1 FROM "
      "archive_queue q WHERE q.account_key=?3 AND q.row_key=d.row_key)",
      "UPDATE archive_queue AS f SET account_key=?3 WHERE f.source=?1 AND f.account_key=?2 AND NOT EXISTS (SELECT 1 "
      "FROM archive_queue t WHERE t.account_key=?3 AND t.row_key=f.row_key)",
      "DELETE FROM archive_downloads AS d WHERE d.source=?1 AND d.account_key=?2 AND EXISTS (SELECT 1 FROM "
      "archive_queue q WHERE q.account_key=?2 AND q.row_key=d.row_key)",
      "UPDATE OR IGNORE archive_downloads SET account_key=?3 WHERE source=?1 AND account_key=?2",
      "DELETE FROM archive_downloads WHERE source=?1 AND account_key=?2",
      "DELETE FROM archive_queue WHERE source=?1 AND account_key=?2",
      "DELETE FROM archive_queue AS r WHERE r.source=?1 AND r.account_key=?3 AND r.kind='reaction' "
      "AND r.state IN ('pending','failed') AND EXISTS (SELECT 1 FROM archive_queue d WHERE d.account_key=?3 "
      "AND d.source=?1 AND d.kind='delete' AND d.message_key=r.message_key)",
      "INSERT OR IGNORE INTO archive_known(source,account_key,thread_key) SELECT source,?3,thread_key FROM "
      "archive_known WHERE source=?1 AND account_key=?2",
      "DELETE FROM archive_known WHERE source=?1 AND account_key=?2",
      "INSERT INTO archive_thread_relinks(source,account_key,thread_key,person_id,updated_at) SELECT source,?3,"
      "thread_key,person_id,updated_at FROM archive_thread_relinks WHERE source=?1 AND account_key=?2 AND true "
      "ON CONFLICT(source,account_key,thread_key) DO UPDATE SET person_id=CASE WHEN excluded.updated_at>updated_at "
      "THEN excluded.person_id ELSE person_id END,updated_at=max(updated_at,excluded.updated_at)",
      "DELETE FROM archive_thread_relinks WHERE source=?1 AND account_key=?2",
  };
  std::int64_t moved = 0;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    // ?1 source, ?2 the key moved from, ?3 the key moved to; a step binds
    // only the ones it names.
    auto stmt = db.prepare(steps[i]);
    if (!stmt || !stmt->bind(1, source) || !stmt->bind(2, std::string_view(from)) ||
        (stmt->parameter_count() >= 3 && !stmt->bind(3, std::string_view(to))) || !stmt->run()) {
      return std::unexpected(Error::Storage);
    }
    if (i == 2) moved = db.changes();
  }
  return moved;
}

Result<json::Json> bind_account(Replica& replica, const json::Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto& account = fields::text(fields, "account");
  const auto now = fields::integer(fields, "now");
  if (source != "instagram" || account.empty() || account.size() > kMaxAccountBytes || !time_ok(now) ||
      !text::free_of_controls(account)) {
    return std::unexpected(Error::InvalidPage);
  }
  auto secret = replica.reply_key();
  if (!secret) return std::unexpected(secret.error());
  const std::string key = account_key(secret->view(), source, account);
  auto answer = [&](bool bound, bool changed, json::Json account_key, std::int64_t moved) {
    return json::Json{{"owner", replica.owner()}, {"bound", bound}, {"changed", changed},
                      {"accountKey", std::move(account_key)}, {"moved", moved}};
  };
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto enabled = source_enabled(db, source);
  if (!enabled) return std::unexpected(enabled.error());
  if (!*enabled) return answer(false, false, nullptr, 0);
  auto bound = bound_account(db, source);
  if (!bound) return std::unexpected(bound.error());
  if (*bound && **bound != key) {
    if (auto r = execute(db, "UPDATE archive_settings SET last_error='account_changed',updated_at=?2 WHERE source=?1",
                         source, now);
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = commit(*tx); !r) return std::unexpected(r.error());
    return answer(false, true, **bound, 0);
  }
  if (!*bound) {
    if (auto r = execute(db, "UPDATE archive_settings SET account_key=?2,updated_at=?3 WHERE source=?1", source, key, now);
        !r) {
      return std::unexpected(r.error());
    }
  }
  auto moved = rekey(db, source, account_key(secret->view(), source, ""), key);
  if (!moved) return std::unexpected(moved.error());
  if (auto r = execute(db,
                       "UPDATE archive_queue SET generation=(SELECT generation FROM archive_settings WHERE source=?1 "
                       "AND enabled=1) WHERE source=?1 AND account_key=?2 AND generation IS NULL",
                       source, key);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return answer(true, false, key, *moved);
}

Result<json::Json> thread_key(Replica& replica, const json::Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto& peer = fields::text(fields, "peer");
  if (!known_source(source) || peer.empty() || peer.size() > kMaxPeerBytes) return std::unexpected(Error::InvalidPage);
  auto secret = replica.reply_key();
  if (!secret) return std::unexpected(secret.error());
  return json::Json{{"owner", replica.owner()}, {"threadKey", key_hex(secret->view(), "thread", source, peer)}};
}

}  // namespace

void add_relink_commands(Handlers& handlers) {
  handlers.add(Command::archive_relink, relink);
  handlers.add(Command::archive_relinks_due, relinks_due);
  handlers.add(Command::archive_relinks_done, relinks_done);
  handlers.add(Command::archive_bind_account, bind_account);
  handlers.add(Command::archive_thread_key, thread_key);
}

}  // namespace ostrel::worker::message_archive
