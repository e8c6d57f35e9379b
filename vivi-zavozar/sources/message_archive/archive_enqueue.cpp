// Rows enter the queue from two roads: a batch the desktop read from a
// source's own data behind a cursor, and a batch a helper delivered live
// under its run and sequence number. Both fold their rows one after another
// with one merge that keys them, orders versions of a message by revision,
// lets a deletion win over everything of its message, carries the media of
// an edit over from the queued version, and drops a forgotten conversation's
// unsent rows.
#include <algorithm>
#include <map>
#include <vector>

#include "sources/message_archive/archive_common.h"
#include "sources/message_archive/archive_enqueue.h"
#include "sources/message_archive/archive_handlers.h"
#include "sources/message_archive/archive_keys.h"
#include "sources/message_archive/archive_row.h"
#include "protocol/field_access.h"
#include "store/statements.h"
#include "text/text_rules.h"

namespace ostrel::worker::message_archive {

namespace {

constexpr std::size_t kMaxBatch = 1000;
constexpr std::int64_t kMaxUnsent = 20'000;
constexpr std::size_t kMaxCursorBytes = 65'536;
constexpr std::size_t kMaxAccountBytes = 200;
constexpr std::size_t kMaxRunChars = 64;

struct Statements {
  sqlite::Statement forget_downloads, forget_rows, find_delete, read, has_download, write, clear_downloads,
      add_download, add_unavailable, drop_reactions;

  static Result<Statements> prepare(sqlite::Database& db) {
    const char* sql[] = {
        "DELETE FROM archive_downloads WHERE account_key=?1 AND row_key IN (SELECT row_key FROM archive_queue "
        "WHERE account_key=?1 AND source=?2 AND thread_key=?3 AND kind<>'delete' AND state IN ('pending','failed'))",
        "UPDATE archive_queue SET state='dropped',body=NULL,title=NULL,emoji=NULL,media='[]',retry_at=NULL,"
        "updated_at=?4 WHERE account_key=?1 AND source=?2 AND thread_key=?3 AND kind<>'delete' "
        "AND state IN ('pending','failed')",
        "SELECT 1 FROM archive_queue WHERE account_key=?1 AND row_key=?2 AND kind='delete'",
        "SELECT kind,revision,direction,sent_at,media FROM archive_queue WHERE account_key=?1 AND row_key=?2",
        "SELECT 1 FROM archive_downloads WHERE account_key=?1 AND row_key=?2 LIMIT 1",
        "INSERT INTO archive_queue(account_key,row_key,source,message_key,thread_key,kind,revision,provenance,"
        "actor_key,emoji,person_id,title,direction,sent_at,body,media,generation,observed_at,state,attempts,"
        "retry_at,created_at,updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,"
        "'pending',0,NULL,?18,?18) ON CONFLICT(account_key,row_key) DO UPDATE SET thread_key=excluded.thread_key,"
        "kind=excluded.kind,revision=excluded.revision,provenance=excluded.provenance,actor_key=excluded.actor_key,"
        "emoji=excluded.emoji,person_id=excluded.person_id,title=excluded.title,direction=excluded.direction,"
        "sent_at=excluded.sent_at,body=excluded.body,media=excluded.media,generation=excluded.generation,"
        "observed_at=excluded.observed_at,updated_at=excluded.updated_at,state='pending',attempts=0,retry_at=NULL",
        "DELETE FROM archive_downloads WHERE account_key=?1 AND row_key=?2",
        "INSERT INTO archive_downloads(account_key,row_key,position,source,kind,url,attempts,retry_at,created_at) "
        "VALUES(?1,?2,?3,?4,?5,?6,0,NULL,?7)",
        "UPDATE archive_settings SET unavailable=unavailable+?2 WHERE source=?1",
        "DELETE FROM archive_queue WHERE account_key=?1 AND message_key=?2 AND kind='reaction' "
        "AND state IN ('pending','failed')",
    };
    std::vector<sqlite::Statement> made;
    for (const char* s : sql) {
      auto stmt = db.prepare(s);
      if (!stmt) return std::unexpected(Error::Storage);
      made.push_back(std::move(*stmt));
    }
    return Statements{std::move(made[0]), std::move(made[1]), std::move(made[2]), std::move(made[3]),
                      std::move(made[4]), std::move(made[5]), std::move(made[6]), std::move(made[7]),
                      std::move(made[8]), std::move(made[9])};
  }
};

struct Queued {
  std::string kind;
  std::int64_t revision;
  std::optional<std::string> direction;
  std::optional<std::int64_t> sent_at;
  std::string media;
};

Result<std::optional<Queued>> read_queued(Statements& s, const std::string& account, const std::string& row_key) {
  return read_first(
      s.read,
      [](sqlite::Statement& row) {
        return Queued{row.column_text(0), row.column_int64(1), row.column_optional_text(2),
                      row.column_optional_int64(3), row.column_text(4)};
      },
      account, row_key);
}

json::Json counters_json(const Counters& c) {
  return {{"queued", c.queued},         {"existing", c.existing}, {"updated", c.updated},    {"stale", c.stale},
          {"suppressed", c.suppressed}, {"orphaned", c.orphaned}, {"forgotten", c.forgotten}};
}

Result<std::vector<ArchiveInput>> valid_rows(const json::Json& messages, std::int64_t now) {
  if (messages.size() > kMaxBatch) return std::unexpected(Error::InvalidPage);
  std::vector<ArchiveInput> rows;
  rows.reserve(messages.size());
  for (const auto& m : messages) {
    rows.push_back(ArchiveInput::from(m));
    if (!rows.back().valid(now)) return std::unexpected(Error::InvalidPage);
  }
  return rows;
}

Result<std::int64_t> unsent(sqlite::Database& db) {
  return single_int(db, "SELECT count(*) FROM archive_queue WHERE state IN ('pending','failed')");
}

// Settled rows leave a week after their last change; deletions stay, so
// they keep suppressing their message.
Result<void> retention(sqlite::Database& db, std::int64_t now) {
  return execute(db,
                 "DELETE FROM archive_queue WHERE state IN ('synced','dropped') AND kind<>'delete' AND updated_at<?1",
                 now - kWeek);
}

Result<json::Json> enqueue_read(Replica& replica, const json::Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto& cursor = fields::text(fields, "cursor");
  const bool partial = fields.at("partial").get<bool>();
  const auto now = fields::integer(fields, "now");
  if (!known_source(source) || !time_ok(now) || cursor.empty() || cursor.size() > kMaxCursorBytes ||
      cursor.find('\0') != std::string::npos) {
    return std::unexpected(Error::InvalidPage);
  }
  auto rows = valid_rows(fields.at("messages"), now);
  if (!rows) return std::unexpected(rows.error());
  auto secret = replica.reply_key();
  if (!secret) return std::unexpected(secret.error());

  auto& db = replica.db();
  if (auto r = widen_page_cache(db); !r) return std::unexpected(r.error());
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto generation = current_generation(db, source);
  if (!generation) return std::unexpected(generation.error());
  if (!*generation) return std::unexpected(Error::OperationConflict);
  if (source == "instagram") {
    auto bound = bound_account(db, source);
    if (!bound) return std::unexpected(bound.error());
    if (!*bound) return std::unexpected(Error::OperationConflict);
    for (const auto& row : *rows) {
      if (row.account.empty() || account_key(secret->view(), source, row.account) != **bound) {
        return std::unexpected(Error::OperationConflict);
      }
    }
  }
  auto open = unsent(db);
  if (!open) return std::unexpected(open.error());
  if (*open + static_cast<std::int64_t>(rows->size()) > kMaxUnsent) return std::unexpected(Error::OperationConflict);
  auto counters = merge(db, secret->view(), source, **generation, *rows, now);
  if (!counters) return std::unexpected(counters.error());
  if (auto r = execute(db, "UPDATE archive_settings SET cursor=?2,history_partial=?3,updated_at=?4 WHERE source=?1",
                       source, cursor, partial ? 1 : 0, now);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = retention(db, now); !r) return std::unexpected(r.error());
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  json::Json result = counters_json(*counters);
  result["owner"] = replica.owner();
  return result;
}

bool run_ok(std::string_view run) {
  return !run.empty() && run.size() <= kMaxRunChars && std::all_of(run.begin(), run.end(), [](char c) {
           return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

Result<json::Json> enqueue_events(Replica& replica, const json::Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto& account = fields::text(fields, "account");
  const auto& run = fields::text(fields, "run");
  const auto seq = fields::integer(fields, "seq");
  const auto now = fields::integer(fields, "now");
  if (!known_source(source) || !time_ok(now) || account.empty() || account.size() > kMaxAccountBytes ||
      !text::free_of_controls(account) || !run_ok(run) || seq < 1 || seq > kMaxSafeInteger) {
    return std::unexpected(Error::InvalidPage);
  }
  auto rows = valid_rows(fields.at("messages"), now);
  if (!rows) return std::unexpected(rows.error());
  for (const auto& row : *rows) {
    bool downloads_ok = std::all_of(row.downloads.begin(), row.downloads.end(), [&](const ArchiveDownload& d) {
      return source == "telegram" && d.kind == "telegram";
    });
    if (row.account != account || !downloads_ok) return std::unexpected(Error::InvalidPage);
  }
  auto secret = replica.reply_key();
  if (!secret) return std::unexpected(secret.error());
  const std::string key = account_key(secret->view(), source, account);

  auto& db = replica.db();
  if (auto r = widen_page_cache(db); !r) return std::unexpected(r.error());
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto generation = current_generation(db, source);
  if (!generation) return std::unexpected(generation.error());
  if (!*generation) return std::unexpected(Error::OperationConflict);
  auto checkpoint = prepare(db, "SELECT run,seq,events FROM archive_helper_checkpoints WHERE source=?1 AND account_key=?2",
                            source, key);
  if (!checkpoint) return std::unexpected(checkpoint.error());
  auto seen = step_row(*checkpoint);
  if (!seen) return std::unexpected(seen.error());
  std::int64_t events = 0;
  if (*seen) {
    events = checkpoint->column_int64(2);
    const std::int64_t stored_seq = checkpoint->column_int64(1);
    if (checkpoint->column_text(0) == run && seq <= stored_seq) {
      return json::Json{{"owner", replica.owner()},
                        {"accepted", true},
                        {"duplicate", true},
                        {"checkpoint", {{"seq", stored_seq}, {"events", events}}}};
    }
  }
  auto open = unsent(db);
  if (!open) return std::unexpected(open.error());
  if (*open + static_cast<std::int64_t>(rows->size()) > kMaxUnsent) {
    return json::Json{{"owner", replica.owner()}, {"accepted", false}, {"reason", "queue_full"}};
  }
  auto counters = merge(db, secret->view(), source, **generation, *rows, now);
  if (!counters) return std::unexpected(counters.error());
  events += static_cast<std::int64_t>(rows->size());
  if (auto r = execute(db,
                       "INSERT INTO archive_helper_checkpoints(source,account_key,run,seq,events,updated_at) "
                       "VALUES(?1,?2,?3,?4,?5,?6) ON CONFLICT(source,account_key) DO UPDATE SET run=excluded.run,"
                       "seq=excluded.seq,events=excluded.events,updated_at=excluded.updated_at",
                       source, key, run, seq, events, now);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = retention(db, now); !r) return std::unexpected(r.error());
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  json::Json result = counters_json(*counters);
  result["owner"] = replica.owner();
  result["accepted"] = true;
  result["duplicate"] = false;
  result["checkpoint"] = {{"seq", seq}, {"events", events}};
  return result;
}

}  // namespace

Result<Counters> merge(sqlite::Database& db, ByteView secret, std::string_view source, std::int64_t generation,
                       const std::vector<ArchiveInput>& rows, std::int64_t now) {
  auto prepared = Statements::prepare(db);
  if (!prepared) return std::unexpected(prepared.error());
  auto& s = *prepared;
  Counters c;
  std::map<std::string, std::string, std::less<>> accounts;
  for (const auto& row : rows) {
    auto [it, fresh] = accounts.try_emplace(row.account);
    if (fresh) it->second = account_key(secret, source, row.account);
    const std::string& account = it->second;
    const std::string thread = key_hex(secret, "thread", source, row.peer);

    if (row.kind == "forget") {
      auto downloads = run_bound(db, s.forget_downloads, account, source, thread);
      if (!downloads) return std::unexpected(downloads.error());
      auto dropped = run_bound(db, s.forget_rows, account, source, thread, now);
      if (!dropped) return std::unexpected(dropped.error());
      c.forgotten += *dropped;
      continue;
    }

    const std::string message = key_hex(secret, "message", source, row.native_id);
    auto deleted = first_row(s.find_delete, account, message);
    if (!deleted) return std::unexpected(deleted.error());
    std::string row_key = message;
    std::optional<std::string> actor;
    std::optional<std::string> emoji;
    if (row.kind == "reaction") {
      actor = actor_key(secret, source, row.reaction->actor);
      row_key = reaction_key(secret, message, *actor);
      emoji = row.reaction->emoji;
    }
    if (*deleted && row.kind != "delete") {
      ++c.suppressed;
      continue;
    }

    auto queued = read_queued(s, account, row_key);
    if (!queued) return std::unexpected(queued.error());
    if (*queued && row.kind != "delete") {
      const auto& q = **queued;
      if (q.kind == "delete" || q.revision == row.revision) {
        ++c.existing;
        continue;
      }
      if (q.revision > row.revision) {
        ++c.stale;
        continue;
      }
    } else if (*queued && (*queued)->kind == "delete") {
      ++c.existing;
      continue;
    }

    std::optional<std::string> direction;
    std::optional<std::int64_t> sent_at;
    std::string media = "[]";
    if (row.inherit) {
      const auto& q = *queued;
      if (!q || q->kind != "upsert" || !q->direction || !q->sent_at) {
        ++c.orphaned;
        continue;
      }
      direction = q->direction;
      sent_at = q->sent_at;
      media = q->media;
      if (!row.text && media == "[]") {
        auto pending = first_row(s.has_download, account, row_key);
        if (!pending) return std::unexpected(pending.error());
        if (!*pending) {
          ++c.orphaned;
          continue;
        }
      }
    } else if (row.kind == "upsert") {
      direction = row.direction;
      sent_at = row.sent_at;
      media = media_list(row);
    }
    const std::optional<std::string> body = row.kind == "upsert" ? row.text : std::nullopt;

    auto written = run_bound(db, s.write, account, row_key, source, message, thread, row.kind, row.revision,
                             row.provenance, actor, emoji, row.person_id, row.title, direction, sent_at, body, media,
                             generation, now);
    if (!written) return std::unexpected(written.error());
    if (!row.inherit) {
      if (auto r = run_bound(db, s.clear_downloads, account, row_key); !r) return std::unexpected(r.error());
    }
    if (row.kind == "upsert") {
      for (const auto& d : row.downloads) {
        if (auto r = run_bound(db, s.add_download, account, row_key, d.position, source, d.kind, d.url, now); !r) {
          return std::unexpected(r.error());
        }
      }
      if (!row.unavailable.empty()) {
        auto r = run_bound(db, s.add_unavailable, source, static_cast<std::int64_t>(row.unavailable.size()));
        if (!r) return std::unexpected(r.error());
      }
    }
    if (row.kind == "delete") {
      if (auto r = run_bound(db, s.drop_reactions, account, message); !r) return std::unexpected(r.error());
    }
    ++(*queued ? c.updated : c.queued);
  }
  return c;
}

void add_enqueue_commands(Handlers& handlers) {
  handlers.add(Command::archive_enqueue, enqueue_read);
  handlers.add(Command::archive_enqueue_events, enqueue_events);
}

}  // namespace ostrel::worker::message_archive
