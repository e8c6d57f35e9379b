#include "sources/instagram/direct_messages.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/handlers.h"
#include "social/instagram_ids.h"
#include "social/json_values.h"
#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker::instagram_messages {

namespace {

using json::Json;
using social::member;

constexpr std::int64_t kTrimBatch = 1'000;
constexpr std::int64_t kTrimBatchOverBytes = 100;

bool thread_id_ok(const Json& id) {
  return id.is_string() && text::ascii_digits(id.get_ref<const std::string&>(), 1, kMaxThreadIdBytes);
}

bool cursor_ok(std::string_view cursor) {
  return !cursor.empty() && cursor.size() <= kMaxCursorBytes && text::free_of_controls(cursor);
}

bool message_id_ok(std::string_view id) {
  return !id.empty() && id.size() <= kMaxMessageIdBytes && text::free_of_controls(id);
}

// The message's time; anything but a non-negative integer counts as 0.
std::int64_t message_time(const Json& message) {
  auto at = social::json_int64(member(message, "at"));
  return at && *at > 0 ? *at : 0;
}

bool expiring(const Json& message) {
  const Json& flag = member(message, "expiring");
  if (flag.is_boolean() && flag.get<bool>()) return true;
  const Json& kind = member(member(message, "media"), "kind");
  return kind.is_string() && kind.get_ref<const std::string&>() == "disappearing";
}

// Drops every row of every other account: the cache holds one account.
Result<void> single_account(sqlite::Database& db, std::string_view account) {
  if (auto r = execute(db, "DELETE FROM instagram_dm_messages WHERE account<>?1", account); !r) return r;
  if (auto r = execute(db, "DELETE FROM instagram_dm_threads WHERE account<>?1", account); !r) return r;
  return execute(db, "DELETE FROM instagram_dm_state WHERE account<>?1", account);
}

Result<void> remove_thread(sqlite::Database& db, std::string_view account, std::string_view peer) {
  if (auto r = execute(db, "DELETE FROM instagram_dm_messages WHERE account=?1 AND peer=?2", account, peer); !r) return r;
  return execute(db, "DELETE FROM instagram_dm_threads WHERE account=?1 AND peer=?2", account, peer);
}

Result<std::vector<std::string>> kept_ids(sqlite::Database& db, std::string_view account, std::string_view peer) {
  auto stmt = prepare(db, "SELECT id FROM instagram_dm_messages WHERE account=?1 AND peer=?2", account, peer);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> ids;
  while (true) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) return ids;
    ids.push_back(stmt->column_text(0));
  }
}

// The ids a newest page lists, and the span of its dated ones: a message
// without a readable time (seen at 0) says nothing of the span, else an
// undated message would stretch it back over the whole older history.
struct SeenPage {
  std::set<std::string> ids;
  bool dated = false;
  std::int64_t earliest = 0;
  std::int64_t latest = 0;
};

SeenPage seen_of(const Json& page) {
  SeenPage seen;
  for (const auto& pair : page["seen"]) {
    std::int64_t at = pair["at"].get<std::int64_t>();
    seen.ids.insert(pair["id"].get<std::string>());
    if (at <= 0) continue;
    seen.earliest = seen.dated ? std::min(seen.earliest, at) : at;
    seen.latest = seen.dated ? std::max(seen.latest, at) : at;
    seen.dated = true;
  }
  return seen;
}

// A message the newest page no longer lists inside the time span the page
// covers has been unsent, and leaves the cache.
Result<void> remove_unsent(sqlite::Database& db, std::string_view account, std::string_view peer, const SeenPage& seen) {
  if (seen.ids.empty() || !seen.dated) return {};
  auto stmt = prepare(db, "SELECT id FROM instagram_dm_messages WHERE account=?1 AND peer=?2 AND at BETWEEN ?3 AND ?4",
                      account, peer, seen.earliest, seen.latest);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> unsent;
  while (true) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::string id = stmt->column_text(0);
    if (!seen.ids.contains(id)) unsent.push_back(std::move(id));
  }
  for (const auto& id : unsent) {
    if (auto r = execute(db, "DELETE FROM instagram_dm_messages WHERE account=?1 AND peer=?2 AND id=?3", account, peer, id);
        !r) {
      return r;
    }
  }
  return {};
}

Result<void> mark_history_cut(sqlite::Database& db, std::string_view account, std::string_view peer) {
  return execute(db, "UPDATE instagram_dm_threads SET cursor=NULL,older_unknown=1 WHERE account=?1 AND peer=?2", account,
                 peer);
}

Result<void> trim_thread(sqlite::Database& db, std::string_view account, std::string_view peer) {
  auto r = execute(db,
                   "DELETE FROM instagram_dm_messages WHERE account=?1 AND peer=?2 AND id NOT IN ("
                   "SELECT id FROM instagram_dm_messages WHERE account=?1 AND peer=?2 ORDER BY at DESC,id DESC LIMIT ?3)",
                   account, peer, static_cast<std::int64_t>(kMaxThreadMessages));
  if (!r) return r;
  if (db.changes() > 0) return mark_history_cut(db, account, peer);
  return {};
}

// Deletes the account's oldest messages until it is back within its count
// and byte budgets, in batches of at most 1,000 (at least 100 while over
// the byte budget).
Result<void> trim_account(sqlite::Database& db, std::string_view account) {
  while (true) {
    auto totals = prepare(db, "SELECT COUNT(*),COALESCE(SUM(bytes),0) FROM instagram_dm_messages WHERE account=?1", account);
    if (!totals) return std::unexpected(totals.error());
    auto row = step_row(*totals);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(Error::Storage);
    std::int64_t count = totals->column_int64(0);
    std::int64_t bytes = totals->column_int64(1);
    if (count <= kMaxAccountMessages && bytes <= kMaxAccountBodyBytes) return {};

    std::int64_t batch = count > kMaxAccountMessages ? std::min(count - kMaxAccountMessages, kTrimBatch) : 1;
    if (bytes > kMaxAccountBodyBytes) batch = std::max(batch, kTrimBatchOverBytes);

    auto oldest = prepare(db, "SELECT peer,id FROM instagram_dm_messages WHERE account=?1 ORDER BY at ASC,id ASC LIMIT ?2",
                          account, batch);
    if (!oldest) return std::unexpected(oldest.error());
    std::vector<std::pair<std::string, std::string>> doomed;
    while (true) {
      auto next = step_row(*oldest);
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      doomed.emplace_back(oldest->column_text(0), oldest->column_text(1));
    }
    if (doomed.empty()) return std::unexpected(Error::Storage);
    for (const auto& [peer, id] : doomed) {
      if (auto r = execute(db, "DELETE FROM instagram_dm_messages WHERE account=?1 AND peer=?2 AND id=?3", account, peer, id);
          !r) {
        return r;
      }
      if (auto r = mark_history_cut(db, account, peer); !r) return r;
    }
  }
}

struct ThreadRow {
  bool loaded = false;
  std::optional<std::string> cursor;
  bool older_unknown = false;
};

Result<std::optional<ThreadRow>> read_thread_row(sqlite::Database& db, std::string_view account, std::string_view peer) {
  auto stmt = prepare(db, "SELECT loaded,cursor,older_unknown FROM instagram_dm_threads WHERE account=?1 AND peer=?2",
                      account, peer);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ThreadRow>();
  return ThreadRow{stmt->column_int64(0) != 0, stmt->column_optional_text(1), stmt->column_int64(2) != 0};
}

// The cursor a newest page leaves on its thread.
Result<std::optional<std::string>> newest_page_cursor(sqlite::Database& db, std::string_view account,
                                                      std::string_view peer, const std::optional<ThreadRow>& row,
                                                      const SeenPage& seen, const std::optional<std::string>& next) {
  auto cached = kept_ids(db, account, peer);
  if (!cached) return std::unexpected(cached.error());
  if (!cached->empty()) {
    bool overlaps = std::any_of(cached->begin(), cached->end(), [&](const auto& id) { return seen.ids.contains(id); });
    // A newest page that shares nothing with the cache while older messages
    // exist starts the thread's history afresh.
    if (next && !seen.ids.empty() && !overlaps) {
      if (auto r = execute(db, "DELETE FROM instagram_dm_messages WHERE account=?1 AND peer=?2", account, peer); !r) {
        return std::unexpected(r.error());
      }
      return next;
    }
    if (auto r = remove_unsent(db, account, peer, seen); !r) return std::unexpected(r.error());
  }
  // While the stored history is whole, the cursor older pages reached stays.
  if (row && row->loaded && !row->older_unknown) return row->cursor;
  return next;
}

Result<std::int64_t> store_messages(sqlite::Database& db, std::string_view account, std::string_view peer,
                                    const Json& messages) {
  auto insert = db.prepare("INSERT OR REPLACE INTO instagram_dm_messages(account,peer,id,at,body,bytes) VALUES(?1,?2,?3,?4,?5,?6)");
  if (!insert) return std::unexpected(Error::Storage);
  std::int64_t written = 0;
  for (const auto& message : messages) {
    const Json& id = member(message, "id");
    if (!id.is_string() || !message_id_ok(id.get_ref<const std::string&>())) continue;
    if (expiring(message)) continue;
    Json copy = message;
    copy.erase("at");
    copy.erase("expiring");
    std::string body = json::dump(copy);
    if (body.size() > kMaxMessageBodyBytes) continue;
    if (auto r = rebind(*insert, account, peer, id.get_ref<const std::string&>(), message_time(message), body,
                        static_cast<std::int64_t>(body.size()));
        !r) {
      return std::unexpected(r.error());
    }
    if (!insert->run()) return std::unexpected(Error::Storage);
    ++written;
  }
  return written;
}

Json saved(std::int64_t count) { return Json{{"saved", count}}; }

}  // namespace

Result<void> initialize_instagram_messages(Replica& replica) {
  if (!create_schema(replica, 
          "CREATE TABLE IF NOT EXISTS instagram_dm_state(account TEXT PRIMARY KEY,list_read_at INTEGER NOT NULL);"
          "CREATE TABLE IF NOT EXISTS instagram_dm_threads(account TEXT NOT NULL,peer TEXT NOT NULL,"
          "thread_id TEXT NOT NULL,body TEXT NOT NULL,last_at INTEGER NOT NULL DEFAULT 0,"
          "loaded INTEGER NOT NULL DEFAULT 0,cursor TEXT,older_unknown INTEGER NOT NULL DEFAULT 0,"
          "read_at INTEGER NOT NULL DEFAULT 0,updated_at INTEGER NOT NULL,PRIMARY KEY(account,peer));"
          "CREATE TABLE IF NOT EXISTS instagram_dm_messages(account TEXT NOT NULL,peer TEXT NOT NULL,id TEXT NOT NULL,"
          "at INTEGER NOT NULL,body TEXT NOT NULL,bytes INTEGER NOT NULL,PRIMARY KEY(account,peer,id));"
          "CREATE INDEX IF NOT EXISTS instagram_dm_messages_thread ON instagram_dm_messages(account,peer,at);"
          "CREATE INDEX IF NOT EXISTS instagram_dm_messages_age ON instagram_dm_messages(account,at);")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

Result<Json> instagram_dm_save_list(Replica& replica, std::string_view account, const Json& threads,
                                    std::int64_t read_at, std::int64_t now) {
  if (!instagram_id_ok(account) || threads.size() > kMaxThreads) return std::unexpected(Error::InvalidPage);
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = single_account(db, account); !r) return std::unexpected(r.error());

  auto upsert = db.prepare(
      "INSERT INTO instagram_dm_threads(account,peer,thread_id,body,last_at,updated_at) VALUES(?1,?2,?3,?4,?5,?6) "
      "ON CONFLICT(account,peer) DO UPDATE SET thread_id=excluded.thread_id,body=excluded.body,"
      "last_at=excluded.last_at,updated_at=excluded.updated_at");
  if (!upsert) return std::unexpected(Error::Storage);
  std::int64_t written = 0;
  for (const auto& thread : threads) {
    const Json& peer = member(thread, "peer");
    const Json& id = member(thread, "id");
    if (!peer.is_string() || !instagram_id_ok(peer.get_ref<const std::string&>()) || !thread_id_ok(id)) continue;
    const auto& peer_key = peer.get_ref<const std::string&>();
    const Json& disappearing = member(thread, "disappearing");
    if (disappearing.is_boolean() && disappearing.get<bool>()) {
      if (auto r = remove_thread(db, account, peer_key); !r) return std::unexpected(r.error());
      continue;
    }
    std::string body = json::dump(thread);
    if (body.size() > kMaxThreadBodyBytes) continue;
    std::int64_t last_at = social::json_int64(member(thread, "lastAt")).value_or(0);
    if (auto r = rebind(*upsert, account, peer_key, id.get_ref<const std::string&>(), body, last_at, now); !r) {
      return std::unexpected(r.error());
    }
    if (!upsert->run()) return std::unexpected(Error::Storage);
    ++written;
  }

  if (auto r = execute(db,
                       "INSERT INTO instagram_dm_state(account,list_read_at) VALUES(?1,?2) "
                       "ON CONFLICT(account) DO UPDATE SET list_read_at=excluded.list_read_at",
                       account, read_at);
      !r) {
    return std::unexpected(r.error());
  }

  auto beyond = prepare(db,
                        "SELECT peer FROM instagram_dm_threads WHERE account=?1 "
                        "ORDER BY last_at DESC,updated_at DESC,peer ASC LIMIT -1 OFFSET ?2",
                        account, static_cast<std::int64_t>(kMaxThreads));
  if (!beyond) return std::unexpected(beyond.error());
  std::vector<std::string> pruned;
  while (true) {
    auto row = step_row(*beyond);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    pruned.push_back(beyond->column_text(0));
  }
  for (const auto& peer : pruned) {
    if (auto r = remove_thread(db, account, peer); !r) return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return saved(written);
}

Result<Json> instagram_dm_save_thread(Replica& replica, std::string_view account, std::string_view peer,
                                      const Json& thread, const Json& page, std::int64_t now) {
  const Json& thread_id = member(thread, "id");
  if (!instagram_id_ok(account) || !instagram_id_ok(peer) || !thread_id_ok(thread_id)) {
    return std::unexpected(Error::InvalidPage);
  }
  std::optional<std::string> next;
  if (const Json& given = page["nextCursor"]; given.is_string() && cursor_ok(given.get_ref<const std::string&>())) {
    next = given.get<std::string>();
  }
  const auto& page_cursor = page["cursor"].get_ref<const std::string&>();
  bool newest = page_cursor.empty();

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = single_account(db, account); !r) return std::unexpected(r.error());

  if (page["disappearing"].get<bool>()) {
    if (auto r = remove_thread(db, account, peer); !r) return std::unexpected(r.error());
    if (auto r = commit(*tx); !r) return std::unexpected(r.error());
    return saved(0);
  }

  auto row = read_thread_row(db, account, peer);
  if (!row) return std::unexpected(row.error());
  // An older page only continues from exactly where the stored history ends.
  if (!newest && !(*row && (*row)->loaded && (*row)->cursor && *(*row)->cursor == page_cursor)) {
    if (auto r = commit(*tx); !r) return std::unexpected(r.error());
    return saved(0);
  }
  if (!*row) {
    std::string body = json::dump(thread);
    if (body.size() > kMaxThreadBodyBytes) return std::unexpected(Error::InvalidPage);
    if (auto r = execute(db, "INSERT INTO instagram_dm_threads(account,peer,thread_id,body,updated_at) VALUES(?1,?2,?3,?4,?5)",
                         account, peer, thread_id.get_ref<const std::string&>(), body, now);
        !r) {
      return std::unexpected(r.error());
    }
  }

  std::optional<std::string> cursor = next;
  if (newest) {
    auto chosen = newest_page_cursor(db, account, peer, *row, seen_of(page), next);
    if (!chosen) return std::unexpected(chosen.error());
    cursor = std::move(*chosen);
  }

  auto written = store_messages(db, account, peer, page["messages"]);
  if (!written) return std::unexpected(written.error());

  if (auto r = execute(db,
                       "UPDATE instagram_dm_threads SET thread_id=?3,loaded=1,cursor=?4,older_unknown=0,updated_at=?5 "
                       "WHERE account=?1 AND peer=?2",
                       account, peer, thread_id.get_ref<const std::string&>(), cursor, now);
      !r) {
    return std::unexpected(r.error());
  }
  if (newest) {
    if (auto r = execute(db, "UPDATE instagram_dm_threads SET read_at=?3 WHERE account=?1 AND peer=?2", account, peer, now);
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = trim_thread(db, account, peer); !r) return std::unexpected(r.error());
  if (auto r = trim_account(db, account); !r) return std::unexpected(r.error());
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return saved(*written);
}

Result<Json> instagram_dm_list(Replica& replica, std::string_view account) {
  if (!instagram_id_ok(account)) return std::unexpected(Error::InvalidPage);
  auto& db = replica.db();
  auto state = prepare(db, "SELECT list_read_at FROM instagram_dm_state WHERE account=?1", account);
  if (!state) return std::unexpected(state.error());
  auto state_row = step_row(*state);
  if (!state_row) return std::unexpected(state_row.error());
  std::int64_t list_read_at = *state_row ? state->column_int64(0) : 0;

  auto threads = prepare(db, "SELECT peer,body FROM instagram_dm_threads WHERE account=?1 ORDER BY last_at DESC,peer ASC LIMIT ?2",
                         account, static_cast<std::int64_t>(kMaxThreads));
  if (!threads) return std::unexpected(threads.error());
  auto newest = db.prepare(
      "SELECT body FROM instagram_dm_messages WHERE account=?1 AND peer=?2 ORDER BY at DESC,id DESC LIMIT 1");
  if (!newest) return std::unexpected(Error::Storage);

  Json entries = Json::array();
  while (true) {
    auto row = step_row(*threads);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::string peer = threads->column_text(0);
    auto thread = decode(threads->column_text(1));
    if (!thread) return std::unexpected(thread.error());

    if (auto r = rebind(*newest, account, peer); !r) return std::unexpected(r.error());
    auto has_message = step_row(*newest);
    if (!has_message) return std::unexpected(has_message.error());
    Json preview = nullptr;
    if (*has_message) {
      auto message = decode(newest->column_text(0));
      if (!message) return std::unexpected(message.error());
      const Json& message_text = member(*message, "text");
      std::string preview_text;
      if (message_text.is_string()) {
        preview_text = text::first_chars(message_text.get_ref<const std::string&>(), kPreviewCharacters).value_or("");
      }
      preview = Json{{"mediaKind", member(member(*message, "media"), "kind")},
                     {"senderId", member(*message, "senderId")},
                     {"text", std::move(preview_text)}};
    }
    entries.push_back(Json{{"peer", peer}, {"preview", std::move(preview)}, {"thread", std::move(*thread)}});
  }
  return Json{{"listReadAt", list_read_at}, {"threads", std::move(entries)}};
}

Result<Json> instagram_dm_thread(Replica& replica, std::string_view account, std::string_view peer) {
  if (!instagram_id_ok(account) || !instagram_id_ok(peer)) return std::unexpected(Error::InvalidPage);
  auto& db = replica.db();
  auto state = prepare(db,
                       "SELECT cursor,older_unknown,read_at FROM instagram_dm_threads "
                       "WHERE account=?1 AND peer=?2 AND loaded=1",
                       account, peer);
  if (!state) return std::unexpected(state.error());
  auto found = step_row(*state);
  if (!found) return std::unexpected(found.error());
  if (!*found) return Json{{"thread", nullptr}};
  std::optional<std::string> cursor = state->column_optional_text(0);
  bool older_unknown = state->column_int64(1) != 0;
  std::int64_t read_at = state->column_int64(2);

  auto bodies = prepare(db,
                        "SELECT body FROM instagram_dm_messages WHERE account=?1 AND peer=?2 "
                        "ORDER BY at DESC,id DESC LIMIT ?3",
                        account, peer, static_cast<std::int64_t>(kMaxThreadMessages));
  if (!bodies) return std::unexpected(bodies.error());
  Json messages = Json::array();
  std::size_t total = 0;
  while (true) {
    auto row = step_row(*bodies);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::string body = bodies->column_text(0);
    // One reply stays within its budget; what is left out is older history.
    if (body.size() > kMaxThreadReadBytes - total) {
      cursor.reset();
      older_unknown = true;
      break;
    }
    total += body.size();
    auto message = decode(body);
    if (!message) return std::unexpected(message.error());
    messages.push_back(std::move(*message));
  }
  std::reverse(messages.begin(), messages.end());
  Json cursor_value = cursor ? Json(*cursor) : Json(nullptr);
  return Json{{"thread",
               {{"cursor", std::move(cursor_value)},
                {"messages", std::move(messages)},
                {"olderUnknown", older_unknown},
                {"ownerId", std::string(account)},
                {"readAt", read_at}}}};
}

Result<Json> instagram_dm_forget(Replica& replica) {
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = execute(db, "DELETE FROM instagram_dm_messages"); !r) return std::unexpected(r.error());
  std::int64_t removed = db.changes();
  if (auto r = execute(db, "DELETE FROM instagram_dm_threads"); !r) return std::unexpected(r.error());
  if (auto r = execute(db, "DELETE FROM instagram_dm_state"); !r) return std::unexpected(r.error());
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Json{{"removed", removed}};
}

void register_handlers(Handlers& handlers) {
  handlers.add(Command::instagram_dm_save_list, [](Replica& replica, const Json& f) {
    return instagram_dm_save_list(replica, f["account"].get_ref<const std::string&>(), f["threads"],
                                  f["read_at"].get<std::int64_t>(), f["now"].get<std::int64_t>());
  });
  handlers.add(Command::instagram_dm_save_thread, [](Replica& replica, const Json& f) {
    return instagram_dm_save_thread(replica, f["account"].get_ref<const std::string&>(),
                                    f["peer"].get_ref<const std::string&>(), f["thread"], f["page"],
                                    f["now"].get<std::int64_t>());
  });
  handlers.add(Command::instagram_dm_list, [](Replica& replica, const Json& f) {
    return instagram_dm_list(replica, f["account"].get_ref<const std::string&>());
  });
  handlers.add(Command::instagram_dm_thread, [](Replica& replica, const Json& f) {
    return instagram_dm_thread(replica, f["account"].get_ref<const std::string&>(), f["peer"].get_ref<const std::string&>());
  });
  handlers.add(Command::instagram_dm_forget, [](Replica& replica, const Json&) { return instagram_dm_forget(replica); });
}

}  // namespace ostrel::worker::instagram_messages
