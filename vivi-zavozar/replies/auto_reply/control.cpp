// Settings, allowed people, the authority question and hand-off release.
#include <optional>

#include "replies/auto_reply/arguments.h"
#include "replies/auto_reply/auto_reply_store.h"
#include "replies/auto_reply/gates.h"
#include "replies/auto_reply/operations.h"
#include "replies/reply_outbox/reply_outbox.h"
#include "store/replica.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::auto_reply {

namespace {

using json::Json;

constexpr std::int64_t kMinDelay = 1, kMaxDelay = 60;
constexpr std::int64_t kMinDailyCap = 1, kMaxDailyCap = 50;
constexpr std::int64_t kLastMinuteOfDay = 1439;
constexpr std::size_t kMaxNameChars = 120;
// How far in the future an observed outgoing message may lie.
constexpr std::int64_t kClockSlackSeconds = 60;

Result<bool> flag_or(const Json& args, std::string_view key, bool current) {
  auto value = arg(args, key);
  if (value.is_null()) return current;
  if (!value.is_boolean()) return std::unexpected(Error::InvalidPage);
  return value.get<bool>();
}

Result<AutoReplySettings> updated_settings(const Json& args, AutoReplySettings s) {
  auto enabled = flag_or(args, "enabled", s.enabled);
  if (!enabled) return std::unexpected(enabled.error());
  auto delay = int_arg(args, "delayMinutes", kMinDelay, kMaxDelay, s.delay_minutes);
  if (!delay) return std::unexpected(delay.error());
  auto cap = int_arg(args, "dailyCap", kMinDailyCap, kMaxDailyCap, s.daily_cap);
  if (!cap) return std::unexpected(cap.error());
  auto quiet_start = int_arg(args, "quietStart", 0, kLastMinuteOfDay, s.quiet_start);
  if (!quiet_start) return std::unexpected(quiet_start.error());
  auto quiet_end = int_arg(args, "quietEnd", 0, kLastMinuteOfDay, s.quiet_end);
  if (!quiet_end) return std::unexpected(quiet_end.error());
  auto signature = flag_or(args, "signature", s.signature);
  if (!signature) return std::unexpected(signature.error());
  return AutoReplySettings{*delay, *cap, *quiet_start, *quiet_end, *enabled, *signature};
}

}  // namespace

Result<Json> settings(Replica& replica, const Json& args, std::int64_t now) {
  auto current = read_settings(replica);
  if (!current) return std::unexpected(current.error());
  auto next = updated_settings(args, *current);
  if (!next) return std::unexpected(next.error());
  bool turned_off = current->enabled && !next->enabled;
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = execute(db,
                       "INSERT INTO auto_reply_settings(id,enabled,delay_minutes,daily_cap,quiet_start,quiet_end,"
                       "signature) VALUES(1,?1,?2,?3,?4,?5,?6) ON CONFLICT(id) DO UPDATE SET enabled=excluded.enabled,"
                       "delay_minutes=excluded.delay_minutes,daily_cap=excluded.daily_cap,"
                       "quiet_start=excluded.quiet_start,quiet_end=excluded.quiet_end,signature=excluded.signature",
                       next->enabled ? 1 : 0, next->delay_minutes, next->daily_cap, next->quiet_start,
                       next->quiet_end, next->signature ? 1 : 0);
      !r) {
    return std::unexpected(r.error());
  }
  // A draft's context hash vouches for the settings it was made under.
  if (turned_off || current->signature != next->signature) {
    if (auto r = execute(db, "UPDATE auto_reply_outbox SET context_hash=NULL WHERE state IN ('held','sending')"); !r) {
      return std::unexpected(r.error());
    }
  }
  if (turned_off) {
    if (auto r = execute(db,
                         "UPDATE auto_reply_outbox SET state='cancelled',reason='Auto-reply was turned off',"
                         "updated_at=?1 WHERE state='held'",
                         now);
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return auto_reply_state(replica, now);
}

Result<Json> person(Replica& replica, const Json& args, std::int64_t now) {
  auto name = line(arg(args, "name"), kMaxNameChars);
  if (!name) return std::unexpected(name.error());
  auto person_id = text_arg(args, "personId");
  if (!person_id || !reply_outbox::person_id_form(*person_id)) return std::unexpected(Error::InvalidPage);
  auto allowed = flag_arg(args, "allowed");
  if (!allowed) return std::unexpected(allowed.error());
  auto& db = replica.db();
  if (*allowed) {
    auto known = contact_exists(replica, *person_id);
    if (!known) return std::unexpected(known.error());
    if (!*known) return std::unexpected(Error::OperationConflict);
  }
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (*allowed) {
    auto shadowed = single_int(
        db, "SELECT EXISTS(SELECT 1 FROM auto_reply_shadow_people WHERE person_id=?1 AND enabled=1)", *person_id);
    if (!shadowed) return std::unexpected(shadowed.error());
    if (*shadowed) return std::unexpected(Error::OperationConflict);
    if (auto r = execute(db,
                         "INSERT INTO auto_reply_people(person_id,name,added_at) VALUES(?1,?2,?3) "
                         "ON CONFLICT(person_id) DO UPDATE SET name=coalesce(excluded.name,name)",
                         *person_id, *name, now);
        !r) {
      return std::unexpected(r.error());
    }
  } else {
    for (const char* sql : {"DELETE FROM auto_reply_people WHERE person_id=?1",
                            "UPDATE auto_reply_outbox SET context_hash=NULL WHERE person_id=?1 "
                            "AND state IN ('held','sending')",
                            "UPDATE auto_reply_outbox SET state='cancelled',reason='Auto-reply was turned off for "
                            "this person',updated_at=?2 WHERE person_id=?1 AND state='held'"}) {
      auto r = std::string_view(sql).find("?2") == std::string_view::npos ? execute(db, sql, *person_id)
                                                                             : execute(db, sql, *person_id, now);
      if (!r) return std::unexpected(r.error());
    }
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return auto_reply_state(replica, now);
}

Result<Json> authority(Replica& replica, const Json& args, std::int64_t) {
  auto person_id = text_arg(args, "personId");
  if (!person_id) return std::unexpected(person_id.error());
  auto thread = text_arg(args, "threadId");
  if (!thread) return std::unexpected(thread.error());
  auto peer = text_arg(args, "peer");
  if (!peer) return std::unexpected(peer.error());
  auto allowed = auto_reply_scope(replica, *person_id, *thread, *peer);
  if (!allowed) return std::unexpected(allowed.error());
  return owned(replica, {{"allowed", *allowed}});
}

Result<Json> release_handoff(Replica& replica, const Json& args, std::int64_t now) {
  auto thread = text_arg(args, "threadId");
  if (!thread) return std::unexpected(thread.error());
  auto received_at = integer_arg(args, "receivedAt");
  if (!received_at) return std::unexpected(received_at.error());
  auto owner_out_at = integer_arg(args, "ownerOutAt");
  if (!owner_out_at || *owner_out_at < 0) return std::unexpected(Error::InvalidPage);
  auto observed = integer_arg(args, "observedOwnerOutAt");
  if (!observed) return std::unexpected(observed.error());
  if (!(*owner_out_at < *observed && *observed <= now + kClockSlackSeconds)) {
    return std::unexpected(Error::InvalidPage);
  }
  if (!reply_outbox::thread_id_form(*thread) || !valid_time(*received_at)) return std::unexpected(Error::InvalidPage);
  if (auto r = execute(replica.db(),
                       "UPDATE auto_reply_turns SET needs_owner_received_at=NULL,needs_owner_out_at=NULL "
                       "WHERE thread_id=?1 AND needs_owner_received_at=?2 AND needs_owner_out_at=?3",
                       *thread, *received_at, *owner_out_at);
      !r) {
    return std::unexpected(r.error());
  }
  return owned(replica, {{"cleared", replica.db().changes() == 1}});
}

Json owned(Replica& replica, Json fields) {
  fields["owner"] = replica.owner();
  return fields;
}

Result<Json> read_rows(sqlite::Statement& stmt,
                       const std::function<Result<Json>(const sqlite::Statement&)>& reader) {
  Json rows = Json::array();
  for (;;) {
    auto row = step_row(stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    auto value = reader(stmt);
    if (!value) return std::unexpected(value.error());
    rows.push_back(std::move(*value));
  }
}

}  // namespace ostrel::worker::auto_reply
