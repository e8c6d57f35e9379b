#include "replies/conversation_counts/conversation_counts.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "replies/auto_reply/face_links.h"
#include "protocol/handlers.h"
#include "protocol/field_access.h"
#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker {

namespace {

using json::Json;

constexpr std::int64_t kMaxPeriod = 2'678'400;  // 31 days
constexpr std::int64_t kFutureSlack = 86'400;
constexpr std::size_t kMaxEntries = 200;

// One ledger message that belongs to a conversation.
struct Attempt {
  std::string id;
  std::string source;
  std::string peer;
  std::string thread_id;
  std::string state;
  std::optional<std::int64_t> finished_at;
  std::int64_t created_at = 0;
  bool reported = false;
};

struct Ledger {
  std::vector<Attempt> attempts;
  bool unlinked_submitted = false;  // a submitted message of none of the known origins
};

// Every ledger message with a conversation, newest first (by finish, else
// by preparation; ties newest inserted first), read in one query with the
// conversation of each one's face review.
Result<Ledger> assisted_attempts(Replica& replica) {
  auto& db = replica.db();
  auto stmt = prepare(
      db,
      "SELECT o.id,o.source,o.draft,o.state,c.finished_at,o.created_at,coalesce(w.active,0),m.message_id IS NOT NULL,"
      "a.thread_id,r.thread_id,r.id IS NOT NULL," + face_links::review_thread_sql("o.id") + " "
      "FROM local_message_outbox o LEFT JOIN local_message_outcomes c ON c.message_id=o.id "
      "LEFT JOIN wrong_send_reports w ON w.message_id=o.id "
      "LEFT JOIN assisted_message_origins m ON m.message_id=o.id LEFT JOIN assisted_drafts a ON a.id=m.draft_id "
      "LEFT JOIN auto_reply_outbox r ON r.id=o.id "
      "ORDER BY coalesce(c.finished_at,o.created_at) DESC,o.rowid DESC");
  if (!stmt) return std::unexpected(stmt.error());
  Ledger ledger;
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    Attempt a;
    a.id = stmt->column_text(0);
    a.source = stmt->column_text(1);
    a.state = stmt->column_text(3);
    auto auto_thread = stmt->column_optional_text(9);
    if (auto_thread && a.source == "messages") a.thread_id = *auto_thread;
    bool reviewed = false;
    if (a.thread_id.empty()) {
      a.thread_id = stmt->column_optional_text(11).value_or("");
      reviewed = !a.thread_id.empty();
    }
    if (a.thread_id.empty()) a.thread_id = stmt->column_optional_text(8).value_or("");
    const bool linked = stmt->column_int64(7) != 0 || stmt->column_int64(10) != 0 || reviewed;
    if (a.state == "submitted" && !linked) ledger.unlinked_submitted = true;
    if (a.thread_id.empty()) continue;
    auto stored = decode(stmt->column_text(2));
    if (!stored || !stored->is_object() || !(*stored)["peer"].is_string()) return std::unexpected(Error::Storage);
    a.peer = (*stored)["peer"].get<std::string>();
    a.finished_at = stmt->column_optional_int64(4);
    a.created_at = stmt->column_int64(5);
    a.reported = stmt->column_int64(6) == 1;
    ledger.attempts.push_back(std::move(a));
  }
  return ledger;
}

bool reportable(std::string_view state) {
  return state == "unknown" || state == "handed_off" || state == "attempted" || state == "submitted";
}

Result<Json> report(Replica& replica, const Json& args, std::int64_t now) {
  auto id = fields::member_or_null(args, "messageId");
  auto reported = fields::member_or_null(args, "reported");
  if (!id.is_string() || !reported.is_boolean()) return std::unexpected(Error::InvalidPage);
  auto ledger = assisted_attempts(replica);
  if (!ledger) return std::unexpected(ledger.error());
  bool found = false;
  for (const auto& a : ledger->attempts) {
    if (a.id == id.get_ref<const std::string&>() && reportable(a.state)) found = true;
  }
  if (!found) return std::unexpected(Error::OperationConflict);
  if (auto r = execute(replica.db(),
                       "INSERT INTO wrong_send_reports(message_id,active,reported_at,updated_at) VALUES(?1,?2,?3,?3) "
                       "ON CONFLICT(message_id) DO UPDATE SET reported_at=CASE WHEN active=0 AND excluded.active=1 "
                       "THEN excluded.reported_at ELSE reported_at END,active=excluded.active,updated_at=excluded.updated_at",
                       id.get<std::string>(), std::int64_t{reported.get<bool>()}, now);
      !r) {
    return std::unexpected(r.error());
  }
  return Json{{"owner", replica.owner()}, {"reported", reported.get<bool>()}};
}

// The latest of a conversation's face events that open or close it (the
// conversation is named by the SQL expression `thread`), as a condition on
// the event `e`.
std::string latest_face_event(std::string_view thread) {
  return "e.seq=(SELECT max(f.seq) FROM face_events f WHERE f.thread_id=" + std::string(thread) +
         " AND f.kind IN ('review','needs_you','wrapped','reopened'))";
}

Result<void> collect_threads(sqlite::Database& db, const std::string& sql, std::int64_t from, std::int64_t to,
                             std::set<std::string>& into, const std::set<std::string>* only = nullptr) {
  auto stmt = prepare(db, sql, from, to);
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto thread = stmt->column_text(0);
    if (!only || only->contains(thread)) into.insert(std::move(thread));
  }
}

// The threads wrapped up in [from, to): answered conversations where an
// assisted message went out and no face has taken them up again since,
// conversations a face wrapped up and nobody reopened, and missions brought
// to an end.
Result<std::set<std::string>> wrapped_up(sqlite::Database& db, std::int64_t from, std::int64_t to,
                                         const std::set<std::string>& submitted_ever) {
  std::set<std::string> wrapped;
  const std::string answered =
      "SELECT t.thread_id FROM reply_threads t WHERE t.status='responded' AND t.responded_at>=?1 "
      "AND t.responded_at<?2 AND t.responded_at>=t.received_at AND NOT EXISTS(SELECT 1 FROM "
      "auto_reply_missions m WHERE m.thread_id=t.thread_id AND m.state='active') AND NOT EXISTS(SELECT 1 FROM "
      "face_events e WHERE e.thread_id=t.thread_id AND e.kind IN ('review','needs_you','reopened') "
      "AND e.at>=t.responded_at AND " + latest_face_event("t.thread_id") + ")";
  if (auto r = collect_threads(db, answered, from, to, wrapped, &submitted_ever); !r) return std::unexpected(r.error());
  const std::string face_wrapped =
      "SELECT e.thread_id FROM face_events e WHERE e.kind='wrapped' AND e.at>=?1 AND e.at<?2 AND " +
      latest_face_event("e.thread_id") +
      " AND NOT EXISTS(SELECT 1 FROM reply_threads t WHERE t.thread_id=e.thread_id AND t.received_at>e.at) "
      "AND NOT EXISTS(SELECT 1 FROM auto_reply_missions m WHERE m.thread_id=e.thread_id AND m.state='active')";
  if (auto r = collect_threads(db, face_wrapped, from, to, wrapped); !r) return std::unexpected(r.error());
  const std::string done =
      "SELECT m.thread_id FROM auto_reply_missions m WHERE m.state='done' AND m.updated_at>=?1 "
      "AND m.updated_at<?2 AND NOT EXISTS(SELECT 1 FROM reply_threads t WHERE t.thread_id=m.thread_id "
      "AND t.received_at>m.updated_at) AND NOT EXISTS(SELECT 1 FROM auto_reply_missions o "
      "WHERE o.thread_id=m.thread_id AND o.id<>m.id AND o.state='active') AND NOT EXISTS(SELECT 1 FROM "
      "face_events e WHERE e.thread_id=m.thread_id AND e.kind IN ('review','needs_you','reopened') "
      "AND e.at>m.updated_at)";
  if (auto r = collect_threads(db, done, from, to, wrapped); !r) return std::unexpected(r.error());
  return wrapped;
}

std::optional<std::int64_t> whole(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return value.get<std::int64_t>();
}

Result<Json> digest(Replica& replica, const Json& args, std::int64_t now) {
  auto from = whole(fields::member_or_null(args, "from"));
  auto to = whole(fields::member_or_null(args, "to"));
  if (!from || !to || *from <= 0 || *to < 0 || *to <= *from || *to - *from > kMaxPeriod || *to > now + kFutureSlack) {
    return std::unexpected(Error::InvalidPage);
  }
  auto ledger = assisted_attempts(replica);
  if (!ledger) return std::unexpected(ledger.error());
  std::set<std::string> submitted_ever, helped, unconfirmed, handoffs;
  bool incomplete = ledger->unlinked_submitted;
  Json entries = Json::array();
  bool limited = false;
  for (const auto& a : ledger->attempts) {
    const bool in_period = a.finished_at && *a.finished_at >= *from && *a.finished_at < *to;
    const bool open = a.state == "unknown" || a.state == "attempted";
    if (a.state == "submitted") {
      submitted_ever.insert(a.thread_id);
      if (in_period) helped.insert(a.thread_id);
      if (!a.finished_at) incomplete = true;
    }
    if (open) unconfirmed.insert(a.thread_id);
    if (a.state == "handed_off" && in_period) handoffs.insert(a.thread_id);
    if (open || a.reported || (in_period && (a.state == "submitted" || a.state == "handed_off"))) {
      if (entries.size() == kMaxEntries) {
        limited = true;
        continue;
      }
      entries.push_back({{"messageId", a.id},
                         {"source", a.source},
                         {"peer", a.peer},
                         {"state", a.state},
                         {"at", a.finished_at.value_or(a.created_at)},
                         {"reported", a.reported}});
    }
  }
  auto& db = replica.db();
  auto wrapped = wrapped_up(db, *from, *to, submitted_ever);
  if (!wrapped) return std::unexpected(wrapped.error());
  auto reports = single_int(db, "SELECT count(*) FROM wrong_send_reports WHERE active=1 AND reported_at>=?1 AND reported_at<?2",
                            *from, *to);
  if (!reports) return std::unexpected(reports.error());
  auto size = [](const std::set<std::string>& s) { return static_cast<std::int64_t>(s.size()); };
  return Json{{"owner", replica.owner()},
              {"from", *from},
              {"to", *to},
              {"helped", size(helped)},
              {"wrappedUp", size(*wrapped)},
              {"unconfirmed", size(unconfirmed)},
              {"handoffs", size(handoffs)},
              {"wrongSendReports", *reports},
              {"entries", std::move(entries)},
              {"entriesLimited", limited},
              {"historyIncomplete", incomplete}};
}

Result<Json> conversation_counts(Replica& replica, const Json& fields) {
  const auto& operation = fields::text(fields, "operation");
  const auto now = fields::integer(fields, "now");
  if (!valid_time(now)) return std::unexpected(Error::InvalidPage);
  if (operation == "report") return report(replica, fields.at("args"), now);
  if (operation == "digest") return digest(replica, fields.at("args"), now);
  return std::unexpected(Error::InvalidPage);
}

}  // namespace

Result<void> initialize_conversation_counts(Replica& replica) {
  if (!create_schema(replica,
          "CREATE TABLE IF NOT EXISTS wrong_send_reports(message_id TEXT PRIMARY KEY REFERENCES local_message_outbox(id),"
          "active INTEGER NOT NULL,reported_at INTEGER NOT NULL,updated_at INTEGER NOT NULL);")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

void register_conversation_counts_handlers(Handlers& handlers) {
  handlers.add(Command::conversation_counts, conversation_counts);
}

}  // namespace ostrel::worker
