#include <algorithm>
#include <array>

#include "core/crypto.h"
#include "protocol/handlers.h"
#include "protocol/field_access.h"
#include "replies/reply_outbox/reply_outbox.h"
#include "replies/reply_outbox/thread_steps.h"
#include "store/replica.h"
#include "store/reply_key.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker::reply_outbox {

namespace {

using json::Json;

constexpr std::size_t kMaxPeerBytes = 320;
constexpr std::size_t kMaxPersonBytes = 200;
constexpr std::size_t kMaxPeerKeyBytes = 330;
constexpr std::int64_t kListLimit = 200;
constexpr std::int64_t kMaxHidden = 1'000;
constexpr std::size_t kMaxHideIds = 50;
constexpr std::int64_t kMaxSnooze = 7'776'000;  // 90 days
constexpr std::array<std::string_view, 3> kSources = {"imessage", "whatsapp", "instagram"};

// Adds a column the table lacks; true when it was added now.
Result<bool> add_column(sqlite::Database& db, std::string_view table, std::string_view column,
                        std::string_view declared) {
  auto present = single_int(db, "SELECT count(*) FROM pragma_table_info(?1) WHERE name=?2", table, column);
  if (!present) return std::unexpected(present.error());
  if (*present > 0) return false;
  // Table, column and type are this unit's own constants, never input.
  std::string sql = "ALTER TABLE ";
  sql.append(table).append(" ADD COLUMN ").append(column).append(" ").append(declared);
  if (!db.exec(sql)) return std::unexpected(Error::Storage);
  return true;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Result<Json> owner_with(Replica& replica, Json result) {
  result["owner"] = replica.owner();
  return result;
}

// reply_list: the open threads of the last 30 days, the switches and the hidden keys.
Result<Json> reply_list(Replica& replica, const Json& fields) {
  const auto now = fields::integer(fields, "now");
  if (!valid_time(now)) return std::unexpected(Error::InvalidPage);
  auto& db = replica.db();
  auto stmt = prepare(db,
                      "SELECT t.thread_id,t.source,t.peer,t.person_id,t.received_at,t.person_id='' AND t.cloud_seen=0,"
                      "t.op IS NOT NULL OR t.snooze_op=1,t.draft,t.draft_origin,t.summary,t.draft_at,t.draft_pending=1,"
                      "(SELECT c.name FROM contacts_current c WHERE c.id=t.person_id),t.label,"
                      "CASE WHEN t.snooze_until>?1 THEN t.snooze_until END "
                      "FROM reply_threads t WHERE t.status='open' AND t.received_at>=?1-?2 "
                      "ORDER BY t.received_at DESC,t.thread_id LIMIT ?3",
                      now, kOwedWindow, kListLimit);
  if (!stmt) return std::unexpected(stmt.error());
  Json items = Json::array();
  auto optional_text = [&](int c) { return stmt->is_null(c) ? Json(nullptr) : Json(stmt->column_text(c)); };
  auto optional_int = [&](int c) { return stmt->is_null(c) ? Json(nullptr) : Json(stmt->column_int64(c)); };
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const char* cloud = stmt->column_int64(5) ? "local" : stmt->column_int64(6) ? "waiting" : "synced";
    items.push_back({{"threadId", stmt->column_text(0)},
                     {"source", stmt->column_text(1)},
                     {"peer", stmt->column_text(2)},
                     {"personId", stmt->column_text(3)},
                     {"receivedAt", stmt->column_int64(4)},
                     {"cloud", cloud},
                     {"draft", optional_text(7)},
                     {"draftOrigin", optional_text(8)},
                     {"summary", optional_text(9)},
                     {"draftAt", optional_int(10)},
                     {"draftWaiting", stmt->column_int64(11) != 0},
                     {"name", optional_text(12)},
                     {"label", optional_text(13)},
                     {"snoozeUntil", optional_int(14)}});
  }
  auto switches = prepare(db, "SELECT draft_sync=1,auto_draft=1,daily_nudge=1 FROM reply_settings WHERE id=1");
  if (!switches) return std::unexpected(switches.error());
  auto has = step_row(*switches);
  if (!has) return std::unexpected(has.error());
  auto on = [&](int c) { return *has && switches->column_int64(c) != 0; };
  Json settings{{"draftSync", on(0)}, {"autoDraft", on(1)}, {"dailyNudge", on(2)}};
  auto hidden_stmt = prepare(db, "SELECT key FROM reply_hidden ORDER BY at DESC,key LIMIT ?1", kListLimit);
  if (!hidden_stmt) return std::unexpected(hidden_stmt.error());
  Json hidden = Json::array();
  for (;;) {
    auto row = step_row(*hidden_stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    hidden.push_back(hidden_stmt->column_text(0));
  }
  return owner_with(replica, {{"items", std::move(items)}, {"settings", std::move(settings)}, {"hidden", std::move(hidden)}});
}

Result<Json> thread_id_command(Replica& replica, const Json& fields) {
  auto id = reply_thread_id(replica, fields::text(fields, "source"), fields::text(fields, "peer"));
  if (!id) return std::unexpected(id.error());
  return owner_with(replica, {{"threadId", *id}});
}

Result<Json> dismiss_reply(Replica& replica, const Json& fields) {
  const auto& thread_id = fields::text(fields, "thread_id");
  const auto now = fields::integer(fields, "now");
  if (!thread_id_form(thread_id) || !valid_time(now)) return std::unexpected(Error::InvalidPage);
  auto& db = replica.db();
  auto stmt = prepare(db, "SELECT status,received_at FROM reply_threads WHERE thread_id=?1", thread_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row || stmt->column_text(0) != "open") return owner_with(replica, {{"dismissed", false}});
  const auto received_at = stmt->column_int64(1);
  (void)stmt->reset();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = close_dismissed_at(db, thread_id, received_at, now); !r) return std::unexpected(r.error());
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return owner_with(replica, {{"dismissed", true}});
}

Result<Json> snooze_reply(Replica& replica, const Json& fields) {
  const auto& thread_id = fields::text(fields, "thread_id");
  const auto now = fields::integer(fields, "now");
  const auto until = fields::optional_integer(fields, "until");
  if (!thread_id_form(thread_id) || !valid_time(now)) return std::unexpected(Error::InvalidPage);
  if (until && (*until <= now || *until > now + kMaxSnooze)) return std::unexpected(Error::InvalidPage);
  auto& db = replica.db();
  auto stmt = db.prepare(
      "UPDATE reply_threads SET snooze_until=?2,snooze_op=CASE WHEN person_id<>'' OR cloud_seen=1 THEN 1 ELSE 0 END,"
      "version=version+1,attempts=CASE WHEN op IS NULL THEN 0 ELSE attempts END,"
      "retry_at=CASE WHEN op IS NULL THEN NULL ELSE retry_at END,updated_at=?3 "
      "WHERE thread_id=?1 AND status='open'");
  if (!stmt || !stmt->bind(1, std::string_view(thread_id)) || !stmt->bind(2, until) || !stmt->bind(3, now) ||
      !stmt->run()) {
    return std::unexpected(Error::Storage);
  }
  bool snoozed = db.changes() == 1;
  return owner_with(replica, {{"snoozed", snoozed}, {"snoozeUntil", until ? Json(*until) : Json(nullptr)}});
}

Result<Json> hide_reply_peer(Replica& replica, const Json& fields) {
  const auto key = fields::optional_text(fields, "key");
  const auto& ids = fields.at("thread_ids");
  const auto now = fields::integer(fields, "now");
  if (!valid_time(now) || (key && !valid_peer_key(*key)) || ids.size() > kMaxHideIds) {
    return std::unexpected(Error::InvalidPage);
  }
  std::vector<std::string> close;
  for (const auto& id : ids) {
    if (!thread_id_form(id.get_ref<const std::string&>())) return std::unexpected(Error::InvalidPage);
    close.push_back(id.get<std::string>());
  }
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (key) {
    auto held = single_int(db, "SELECT count(*) FROM reply_hidden");
    if (!held) return std::unexpected(held.error());
    if (*held >= kMaxHidden) {
      if (auto r = execute(db, "DELETE FROM reply_hidden WHERE rowid=(SELECT rowid FROM reply_hidden ORDER BY at,rowid LIMIT 1)");
          !r) {
        return std::unexpected(r.error());
      }
    }
    if (auto r = execute(db, "INSERT INTO reply_hidden(key,at) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET at=excluded.at",
                         *key, now);
        !r) {
      return std::unexpected(r.error());
    }
    auto open = prepare(db, "SELECT thread_id FROM reply_threads WHERE status='open' AND peer_key=?1 ORDER BY thread_id", *key);
    if (!open) return std::unexpected(open.error());
    for (;;) {
      auto row = step_row(*open);
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      close.push_back(open->column_text(0));
    }
  }
  std::int64_t closed = 0;
  for (const auto& id : close) {
    auto open = single_int(db, "SELECT count(*) FROM reply_threads WHERE thread_id=?1 AND status='open'", id);
    if (!open) return std::unexpected(open.error());
    if (*open == 0) continue;
    if (auto r = close_dismissed(db, id, now); !r) return std::unexpected(r.error());
    ++closed;
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return owner_with(replica, {{"hidden", key.has_value()}, {"closed", closed}});
}

Result<Json> unhide_reply_peer(Replica& replica, const Json& fields) {
  const auto& key = fields::text(fields, "key");
  if (!valid_peer_key(key)) return std::unexpected(Error::InvalidPage);
  if (auto r = execute(replica.db(), "DELETE FROM reply_hidden WHERE key=?1", key); !r) return std::unexpected(r.error());
  return owner_with(replica, {{"unhidden", replica.db().changes() == 1}});
}

}  // namespace

Result<void> initialize_reply_outbox(Replica& replica) {
  if (!create_reply_key_table(replica)) return std::unexpected(Error::Storage);
  if (!create_schema(replica,
          "CREATE TABLE IF NOT EXISTS reply_threads(thread_id TEXT PRIMARY KEY,source TEXT NOT NULL,peer TEXT NOT NULL,"
          "person_id TEXT NOT NULL,received_at INTEGER NOT NULL,"
          "status TEXT NOT NULL CHECK(status IN ('open','responded','dismissed','closed')),"
          "op TEXT CHECK(op IN ('upsert','resolve')),reason TEXT CHECK(reason IN ('responded','dismissed')),"
          "responded_at INTEGER,version INTEGER NOT NULL DEFAULT 1,attempts INTEGER NOT NULL DEFAULT 0,retry_at INTEGER,"
          "blocked_through INTEGER,draft TEXT,summary TEXT,draft_at INTEGER,draft_pending INTEGER NOT NULL DEFAULT 0,"
          "created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL);"
          "CREATE INDEX IF NOT EXISTS reply_threads_due ON reply_threads(source,op,retry_at);"
          "CREATE TABLE IF NOT EXISTS reply_dismissals(key TEXT PRIMARY KEY,at INTEGER NOT NULL);"
          "CREATE TABLE IF NOT EXISTS reply_hidden(key TEXT PRIMARY KEY,at INTEGER NOT NULL);"
          "CREATE TABLE IF NOT EXISTS reply_settings(id INTEGER PRIMARY KEY CHECK(id=1),"
          "draft_sync INTEGER NOT NULL DEFAULT 0,auto_draft INTEGER NOT NULL DEFAULT 0);")) {
    return std::unexpected(Error::Storage);
  }
  if (replica.schema_stamped()) return {};
  auto& db = replica.db();
  struct Later {
    std::string_view table, column, declared;
  };
  static constexpr Later kLater[] = {
      {"reply_threads", "cloud_seen", "INTEGER NOT NULL DEFAULT 0"},
      {"reply_threads", "label", "TEXT"},
      {"reply_threads", "snooze_until", "INTEGER"},
      {"reply_threads", "snooze_op", "INTEGER NOT NULL DEFAULT 0"},
      {"reply_settings", "daily_nudge", "INTEGER NOT NULL DEFAULT 0"},
      {"reply_settings", "nudged_at", "INTEGER"},
      {"reply_threads", "peer_key", "TEXT"},
      {"reply_threads", "draft_origin", "TEXT"},
  };
  bool cloud_seen_added = false;
  for (const auto& later : kLater) {
    auto added = add_column(db, later.table, later.column, later.declared);
    if (!added) return std::unexpected(added.error());
    if (later.column == "cloud_seen") cloud_seen_added = *added;
  }
  // Threads of a store made before the account service's receipt was kept:
  // one with a person and no upsert waiting has been uploaded before.
  if (cloud_seen_added) {
    if (auto r = execute(db, "UPDATE reply_threads SET cloud_seen=1 WHERE person_id<>'' AND (op IS NULL OR op='resolve')");
        !r) {
      return r;
    }
  }
  return {};
}

bool source_name(std::string_view source) {
  return std::find(kSources.begin(), kSources.end(), source) != kSources.end();
}

bool one_line(std::string_view text) { return text::free_of_controls(text); }

bool conversation_peer(std::string_view peer) {
  return !peer.empty() && peer.size() <= kMaxPeerBytes && one_line(peer);
}

bool person_id_form(std::string_view id) {
  if (id.empty() || id.size() > kMaxPersonBytes || !one_line(id)) return false;
  auto trimmed = text::trim_unicode_space(id);
  return trimmed && trimmed->size() == id.size();
}

bool thread_id_form(std::string_view id) {
  return id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return ascii_digit(c) || (c >= 'a' && c <= 'f');
         });
}

bool valid_peer_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxPeerKeyBytes) return false;
  for (std::size_t i = 0; i < key.size();) {
    auto c = text::next_code_point(key, i);
    if (!c || *c < 0x21 || (*c >= 0x7f && *c <= 0x9f) || text::unicode_space(*c)) return false;
  }
  auto rest = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!key.starts_with(prefix)) return std::nullopt;
    return key.substr(prefix.size());
  };
  if (auto digits = rest("phone:+")) return text::ascii_digits(*digits, 7, 15);
  if (auto address = rest("email:")) return address->size() >= 3 && address->find('@') != std::string_view::npos;
  if (auto name = rest("instagram:")) {
    return !name->empty() && name->size() <= 64 &&
           std::all_of(name->begin(), name->end(), [](char c) { return ascii_alnum(c) || c == '_' || c == '.'; });
  }
  return false;
}

Result<std::string> reply_thread_id(Replica& replica, std::string_view source, std::string_view peer) {
  if (!source_name(source) || !conversation_peer(peer)) return std::unexpected(Error::InvalidPage);
  auto key = replica.reply_key();
  if (!key) return std::unexpected(key.error());
  return reply_thread_key(key->view(), source, peer);
}

std::string reply_thread_key(ByteView reply_key, std::string_view source, std::string_view peer) {
  return keyed_id(reply_key, "ostrel-reply-thread:v1", {source, peer});
}

std::string dismissal_key(std::string_view thread_id, std::int64_t received_at) {
  std::string text = "ostrel-reply-dismissal:v1:";
  text.append(thread_id).append(":").append(std::to_string(received_at));
  return crypto::sha256_hex(text);
}

Result<void> close_dismissed_at(sqlite::Database& db, std::string_view thread_id, std::int64_t received_at,
                                std::int64_t now) {
  if (auto r = execute(db, "INSERT OR IGNORE INTO reply_dismissals(key,at) VALUES(?1,?2)",
                       dismissal_key(thread_id, received_at), now);
      !r) {
    return r;
  }
  return execute(db,
                 "UPDATE reply_threads SET status='dismissed',op=" OSTREL_REPLY_RESOLUTION ",reason='dismissed',"
                 "responded_at=NULL,blocked_through=?2,version=version+1,attempts=0,retry_at=NULL,draft_pending=0,"
                 "snooze_until=NULL,snooze_op=0,updated_at=?3 WHERE thread_id=?1",
                 thread_id, received_at, now);
}

Result<void> close_dismissed(sqlite::Database& db, std::string_view thread_id, std::int64_t now) {
  auto received_at = single_int(db, "SELECT received_at FROM reply_threads WHERE thread_id=?1", thread_id);
  if (!received_at) return std::unexpected(received_at.error());
  return close_dismissed_at(db, thread_id, *received_at, now);
}

void register_thread_commands(Handlers& handlers) {
  handlers.add(Command::reply_thread_id, thread_id_command);
  handlers.add(Command::reply_list, reply_list);
  handlers.add(Command::dismiss_reply, dismiss_reply);
  handlers.add(Command::snooze_reply, snooze_reply);
  handlers.add(Command::hide_reply_peer, hide_reply_peer);
  handlers.add(Command::unhide_reply_peer, unhide_reply_peer);
}

}  // namespace ostrel::worker::reply_outbox

namespace ostrel::worker {

void register_reply_outbox_handlers(Handlers& handlers) {
  reply_outbox::register_thread_commands(handlers);
  reply_outbox::register_sync_commands(handlers);
  reply_outbox::register_observation_commands(handlers);
}

}  // namespace ostrel::worker
