#include <algorithm>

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

constexpr std::size_t kMaxObservations = 200;
constexpr std::size_t kMaxLabelChars = 120;
constexpr std::int64_t kOwedAfter = 3'600;

// One observed conversation, checked, with its derived values.
struct Observation {
  std::string peer;
  std::string person;
  std::optional<std::string> label;
  std::optional<std::string> key;
  std::optional<std::int64_t> inbound;
  std::optional<std::int64_t> outbound;
};

std::optional<Observation> checked(const Json& given) {
  Observation o{fields::text(given, "peer"), fields::optional_text(given, "personId").value_or(""),
                fields::optional_text(given, "label"), fields::optional_text(given, "key"),
                fields::optional_integer(given, "lastInboundAt"), fields::optional_integer(given, "lastOutboundAt")};
  if (!conversation_peer(o.peer)) return std::nullopt;
  if (!given.at("personId").is_null() && !person_id_form(o.person)) return std::nullopt;
  if (o.label) {
    auto chars = text::char_count(*o.label);
    auto trimmed = text::trim_unicode_space(*o.label);
    if (!chars || *chars > kMaxLabelChars || !one_line(*o.label) || !trimmed || trimmed->empty()) return std::nullopt;
    o.label = std::string(*trimmed);
  }
  if (o.key && !valid_peer_key(*o.key)) return std::nullopt;
  if ((o.inbound && !valid_time(*o.inbound)) || (o.outbound && !valid_time(*o.outbound))) return std::nullopt;
  return o;
}

bool owed(const Observation& o, std::int64_t now) {
  if (!o.inbound) return false;
  const auto in = *o.inbound;
  return in > o.outbound.value_or(0) && in <= now - kOwedAfter && now - in <= kOwedWindow;
}

struct Thread {
  std::string status;
  std::string person_id;
  std::int64_t received_at = 0;
  std::optional<std::int64_t> blocked_through;
  std::optional<std::string> label;
  std::optional<std::string> peer_key;
};

Result<std::optional<Thread>> read_thread(sqlite::Database& db, const std::string& id) {
  auto stmt = prepare(db,
                      "SELECT status,person_id,received_at,blocked_through,label,peer_key FROM reply_threads "
                      "WHERE thread_id=?1",
                      id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Thread>();
  return Thread{stmt->column_text(0), stmt->column_text(1), stmt->column_int64(2), stmt->column_optional_int64(3),
                stmt->column_optional_text(4), stmt->column_optional_text(5)};
}

struct Counts {
  std::int64_t opened = 0;
  std::int64_t resolved = 0;
};

Result<void> observe_owed(sqlite::Database& db, const std::string& source, const std::string& id,
                          const std::optional<Thread>& thread, const Observation& o, std::int64_t now, Counts& counts) {
  const auto in = *o.inbound;
  auto dismissed = single_int(db, "SELECT count(*) FROM reply_dismissals WHERE key=?1", dismissal_key(id, in));
  if (!dismissed) return std::unexpected(dismissed.error());
  if (*dismissed > 0) return {};
  if (!thread) {
    auto stmt = db.prepare(
        "INSERT INTO reply_threads(thread_id,source,peer,person_id,label,received_at,status,op,created_at,updated_at,"
        "peer_key) VALUES(?1,?2,?3,?4,?5,?6,'open',CASE WHEN ?4='' THEN NULL ELSE 'upsert' END,?7,?7,?8)");
    if (!stmt || !stmt->bind(1, std::string_view(id)) || !stmt->bind(2, std::string_view(source)) ||
        !stmt->bind(3, std::string_view(o.peer)) || !stmt->bind(4, std::string_view(o.person)) ||
        !stmt->bind(5, o.label) || !stmt->bind(6, in) || !stmt->bind(7, now) || !stmt->bind(8, o.key) || !stmt->run()) {
      return std::unexpected(Error::Storage);
    }
    ++counts.opened;
    return {};
  }
  if (thread->blocked_through && *thread->blocked_through >= in) return {};
  if (thread->status == "open" && thread->received_at == in && thread->person_id == o.person) {
    const auto key = o.key ? o.key : thread->peer_key;
    if (key == thread->peer_key && o.label == thread->label) return {};
    auto stmt = db.prepare("UPDATE reply_threads SET label=?2,peer_key=?3 WHERE thread_id=?1");
    if (!stmt || !stmt->bind(1, std::string_view(id)) || !stmt->bind(2, o.label) || !stmt->bind(3, key) ||
        !stmt->run()) {
      return std::unexpected(Error::Storage);
    }
    return {};
  }
  // A newer message takes the old draft and snooze with it.
  const std::int64_t newer = in > thread->received_at ? 1 : 0;
  auto stmt = db.prepare(
      "UPDATE reply_threads SET status='open',op=CASE WHEN ?4='' THEN NULL ELSE 'upsert' END,reason=NULL,"
      "responded_at=NULL,peer=?2,person_id=?4,label=?5,received_at=max(received_at,?3),version=version+1,attempts=0,"
      "retry_at=NULL,updated_at=?6,peer_key=coalesce(?7,peer_key),"
      "draft=CASE WHEN ?8 THEN NULL ELSE draft END,summary=CASE WHEN ?8 THEN NULL ELSE summary END,"
      "draft_origin=CASE WHEN ?8 THEN NULL ELSE draft_origin END,draft_at=CASE WHEN ?8 THEN NULL ELSE draft_at END,"
      "snooze_until=CASE WHEN ?8 THEN NULL ELSE snooze_until END,"
      "draft_pending=CASE WHEN ?8 THEN 0 ELSE draft_pending END,snooze_op=CASE WHEN ?8 THEN 0 ELSE snooze_op END "
      "WHERE thread_id=?1");
  if (!stmt || !stmt->bind(1, std::string_view(id)) || !stmt->bind(2, std::string_view(o.peer)) ||
      !stmt->bind(3, in) || !stmt->bind(4, std::string_view(o.person)) || !stmt->bind(5, o.label) ||
      !stmt->bind(6, now) || !stmt->bind(7, o.key) || !stmt->bind(8, newer) || !stmt->run()) {
    return std::unexpected(Error::Storage);
  }
  ++counts.opened;
  return {};
}

Result<void> observe_not_owed(sqlite::Database& db, const std::string& id, const Thread& thread,
                              const Observation& o, std::int64_t now, Counts& counts) {
  if (thread.status != "open") return {};
  if (o.outbound && *o.outbound >= thread.received_at) {
    if (auto r = execute(db,
                         "UPDATE reply_threads SET status='responded',op=" OSTREL_REPLY_RESOLUTION ",reason='responded',"
                         "responded_at=?2,blocked_through=received_at,version=version+1,attempts=0,retry_at=NULL,"
                         "draft_pending=0,snooze_until=NULL,snooze_op=0,updated_at=?3 WHERE thread_id=?1",
                         id, std::min(*o.outbound, now), now);
        !r) {
      return r;
    }
    ++counts.resolved;
    return {};
  }
  if (o.inbound && *o.inbound >= thread.received_at) return {};
  if (auto r = execute(db,
                       "UPDATE reply_threads SET status='closed',op=" OSTREL_REPLY_RESOLUTION ",reason='dismissed',"
                       "responded_at=NULL,blocked_through=received_at,version=version+1,attempts=0,retry_at=NULL,"
                       "draft_pending=0,snooze_until=NULL,snooze_op=0,updated_at=?2 WHERE thread_id=?1",
                       id, now);
      !r) {
    return r;
  }
  ++counts.resolved;
  return {};
}

Result<Json> observe_replies(Replica& replica, const Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto& given = fields.at("observations");
  const auto now = fields::integer(fields, "now");
  if (!source_name(source) || given.size() > kMaxObservations || !valid_time(now)) {
    return std::unexpected(Error::InvalidPage);
  }
  std::vector<Observation> observations;
  for (const auto& g : given) {
    auto o = checked(g);
    if (!o) return std::unexpected(Error::InvalidPage);
    observations.push_back(std::move(*o));
  }
  auto key = replica.reply_key();
  if (!key) return std::unexpected(key.error());
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  Counts counts;
  for (const auto& o : observations) {
    const auto id = reply_thread_key(key->view(), source, o.peer);
    auto thread = read_thread(db, id);
    if (!thread) return std::unexpected(thread.error());
    if (o.key) {
      auto hidden = single_int(db, "SELECT count(*) FROM reply_hidden WHERE key=?1", *o.key);
      if (!hidden) return std::unexpected(hidden.error());
      if (*hidden > 0) {
        if (*thread && (*thread)->status == "open") {
          if (auto r = close_dismissed_at(db, id, (*thread)->received_at, now); !r) return std::unexpected(r.error());
          ++counts.resolved;
        }
        continue;
      }
    }
    auto step = owed(o, now) ? observe_owed(db, source, id, *thread, o, now, counts)
                : *thread        ? observe_not_owed(db, id, **thread, o, now, counts)
                                 : Result<void>{};
    if (!step) return std::unexpected(step.error());
  }
  if (auto r = execute(db, "DELETE FROM reply_threads WHERE status<>'open' AND op IS NULL AND updated_at<?1-?2", now,
                       kPruneAfter);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = execute(db, "DELETE FROM reply_dismissals WHERE at<?1-?2", now, kPruneAfter); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Json{{"owner", replica.owner()}, {"opened", counts.opened}, {"resolved", counts.resolved}};
}

}  // namespace

void register_observation_commands(Handlers& handlers) { handlers.add(Command::observe_replies, observe_replies); }

}  // namespace ostrel::worker::reply_outbox
