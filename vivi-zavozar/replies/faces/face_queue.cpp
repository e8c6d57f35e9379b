// The face review queue: at most one queued draft per face and
// conversation, the turns the owner wrapped up, and the notification owed
// for each queued draft, claimed once.
#include "protocol/field_access.h"
#include "replies/faces/face_rules.h"
#include "replies/faces/faces.h"
#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::faces {

namespace {

using json::Json;


constexpr std::string_view kTables =
    "CREATE TABLE IF NOT EXISTS face_review_queue(face TEXT NOT NULL,thread_id TEXT NOT NULL,peer TEXT NOT NULL,"
    "revision INTEGER NOT NULL,activity_id TEXT NOT NULL,turn_hash TEXT NOT NULL,draft TEXT NOT NULL,"
    "created_at INTEGER NOT NULL,notified INTEGER NOT NULL DEFAULT 1,PRIMARY KEY(face,thread_id));"
    "CREATE TABLE IF NOT EXISTS face_wrapped_turns(face TEXT NOT NULL,thread_id TEXT NOT NULL,turn_hash TEXT NOT NULL,"
    "PRIMARY KEY(face,thread_id));";

// An entry at its own revision and peer whose turn is not the wrapped one.
constexpr std::string_view kOpenEntry =
    "face=?1 AND thread_id=?2 AND peer=?3 AND revision=?4 AND NOT EXISTS(SELECT 1 FROM face_wrapped_turns w "
    "WHERE w.face=face_review_queue.face AND w.thread_id=face_review_queue.thread_id "
    "AND w.turn_hash=face_review_queue.turn_hash)";

// The conversation `get` and `claim_notification` name, checked against its face.
struct Named {
  std::string face;
  std::string thread_id;
  std::string peer;
  std::int64_t revision = 0;
};

Result<Named> named_conversation(Replica& replica, const Json& args) {
  auto face = fields::member_or_null(args, "face");
  auto thread = fields::member_or_null(args, "threadId");
  auto peer = fields::member_or_null(args, "peer");
  auto revision = whole_number(fields::member_or_null(args, "revision"));
  if (!face.is_string() || !thread.is_string() || !peer.is_string() || !revision) {
    return std::unexpected(Error::InvalidPage);
  }
  Named n{face.get<std::string>(), thread.get<std::string>(), peer.get<std::string>(), *revision};
  if (auto context = face_context(replica, n.face, n.revision, n.thread_id, n.peer); !context) {
    return std::unexpected(context.error());
  }
  return n;
}

Result<Json> get(Replica& replica, const Json& args) {
  auto n = named_conversation(replica, args);
  if (!n) return std::unexpected(n.error());
  auto stmt = prepare(replica.db(), std::string("SELECT draft FROM face_review_queue WHERE ").append(kOpenEntry), n->face,
                      n->thread_id, n->peer, n->revision);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  Json draft = nullptr;
  if (*row) {
    auto stored = decode(stmt->column_text(0));
    if (!stored) return std::unexpected(stored.error());
    draft = std::move(*stored);
  }
  return Json{{"owner", replica.owner()}, {"draft", std::move(draft)}};
}

Result<Json> claim_notification(Replica& replica, const Json& args) {
  auto n = named_conversation(replica, args);
  if (!n) return std::unexpected(n.error());
  auto notification = fields::member_or_null(args, "notification");
  if (!notification.is_string()) return std::unexpected(Error::InvalidPage);
  auto& db = replica.db();
  if (auto r = execute(db,
                       std::string("UPDATE face_review_queue SET notified=1 WHERE notified=0 AND activity_id=?5 AND ")
                           .append(kOpenEntry),
                       n->face, n->thread_id, n->peer, n->revision, notification.get<std::string>());
      !r) {
    return std::unexpected(r.error());
  }
  return Json{{"owner", replica.owner()}, {"claimed", db.changes() == 1}};
}

Result<Json> candidates(Replica& replica) {
  auto stmt = prepare(
      replica.db(),
      "SELECT s.face,s.thread_id,s.peer,s.revision,q.turn_hash,q.notified,q.activity_id,w.turn_hash FROM ("
      "SELECT 'public' AS face,a.thread_id,a.peer,p.revision FROM public_face_audience a,public_face_profile p "
      "WHERE p.id=1 AND p.enabled=1 UNION ALL "
      "SELECT a.face,a.thread_id,a.peer,p.revision FROM clone_face_audience a JOIN clone_face_profiles p "
      "ON p.face=a.face WHERE p.enabled=1) s "
      "LEFT JOIN face_review_queue q ON q.face=s.face AND q.thread_id=s.thread_id AND q.peer=s.peer "
      "AND q.revision=s.revision "
      "LEFT JOIN face_wrapped_turns w ON w.face=s.face AND w.thread_id=s.thread_id "
      "WHERE NOT EXISTS(SELECT 1 FROM auto_reply_missions m WHERE m.thread_id=s.thread_id AND m.state='active') "
      "ORDER BY s.face,s.thread_id");
  if (!stmt) return std::unexpected(stmt.error());
  Json items = Json::array();
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto turn = stmt->column_optional_text(4);
    auto wrapped = stmt->column_optional_text(7);
    Json notification = nullptr;
    if (turn && stmt->column_int64(5) == 0 && (!wrapped || *wrapped != *turn)) notification = stmt->column_text(6);
    items.push_back({{"face", stmt->column_text(0)},
                     {"threadId", stmt->column_text(1)},
                     {"peer", stmt->column_text(2)},
                     {"revision", stmt->column_int64(3)},
                     {"turnHash", turn ? Json(*turn) : Json(nullptr)},
                     {"notification", std::move(notification)},
                     {"wrappedHash", wrapped ? Json(*wrapped) : Json(nullptr)}});
  }
  return Json{{"owner", replica.owner()}, {"items", std::move(items)}};
}

Result<Json> save(Replica& replica, const Json& args, std::int64_t now) {
  auto q = read_queued_draft(fields::member_or_null(args, "draft"), replica.owner());
  if (!q) return std::unexpected(q.error());
  if (auto context = face_context(replica, q->face, q->revision, q->thread_id, q->peer); !context) {
    return std::unexpected(context.error());
  }
  auto& db = replica.db();
  auto recorded = single_int(db,
                             "SELECT count(*) FROM face_events e JOIN face_draft_authority d ON d.activity_id=e.event_id "
                             "WHERE e.event_id=?1 AND e.face=?2 AND e.thread_id=?3 AND e.peer=?4 AND e.kind=?5 "
                             "AND d.revision=?6",
                             q->activity_id, q->face, q->thread_id, q->peer, q->kind, q->revision);
  if (!recorded) return std::unexpected(recorded.error());
  if (*recorded == 0) return std::unexpected(Error::OperationConflict);
  auto background = fields::member_or_null(args, "background");
  if (background.is_boolean() && background.get<bool>()) {
    auto wrapped = face_turn_wrapped(replica, q->face, q->thread_id, q->turn_hash);
    if (!wrapped) return std::unexpected(wrapped.error());
    if (*wrapped) return std::unexpected(Error::OperationConflict);
  }
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = execute(db, "DELETE FROM face_review_queue WHERE thread_id=?1 AND face<>?2", q->thread_id, q->face); !r) {
    return std::unexpected(r.error());
  }
  auto notify = fields::member_or_null(args, "notify");
  const std::int64_t notified = notify.is_boolean() && notify.get<bool>() ? 0 : 1;
  // The replacement keeps an older event from replacing a newer one: the
  // queued event's sequence number must be known and not above the new one's.
  if (auto r = execute(
          db,
          "INSERT INTO face_review_queue(face,thread_id,peer,revision,activity_id,turn_hash,draft,created_at,notified) "
          "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9) ON CONFLICT(face,thread_id) DO UPDATE SET peer=excluded.peer,"
          "revision=excluded.revision,activity_id=excluded.activity_id,turn_hash=excluded.turn_hash,"
          "draft=excluded.draft,created_at=excluded.created_at,"
          "notified=CASE WHEN face_review_queue.activity_id=excluded.activity_id "
          "THEN min(face_review_queue.notified,excluded.notified) ELSE excluded.notified END "
          "WHERE (SELECT seq FROM face_events WHERE event_id=excluded.activity_id)>="
          "(SELECT seq FROM face_events WHERE event_id=face_review_queue.activity_id)",
          q->face, q->thread_id, q->peer, q->revision, q->activity_id, q->turn_hash, q->text, now, notified);
      !r) {
    return std::unexpected(r.error());
  }
  if (db.changes() != 1) return std::unexpected(Error::OperationConflict);
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Json{{"owner", replica.owner()}, {"saved", true}};
}

}  // namespace

Result<Json> face_queue(Replica& replica, std::string_view operation, const Json& args, std::int64_t now) {
  if (!valid_time(now)) return std::unexpected(Error::InvalidPage);
  if (operation == "candidates") return candidates(replica);
  if (operation == "save") return save(replica, args, now);
  if (operation == "claim_notification") return claim_notification(replica, args);
  if (operation == "get") return get(replica, args);
  return std::unexpected(Error::InvalidPage);
}

Result<bool> face_turn_wrapped(Replica& replica, std::string_view face, std::string_view thread_id,
                               std::string_view turn_hash) {
  auto found = single_int(replica.db(),
                          "SELECT count(*) FROM face_wrapped_turns WHERE face=?1 AND thread_id=?2 AND turn_hash=?3", face,
                          thread_id, turn_hash);
  if (!found) return std::unexpected(found.error());
  return *found > 0;
}

Result<void> initialize_face_queue(Replica& replica) {
  if (!create_schema(replica, kTables)) return std::unexpected(Error::Storage);
  return add_missing_column(replica, "face_review_queue", "notified", "INTEGER NOT NULL DEFAULT 1");
}

}  // namespace ostrel::worker::faces
