#include "replies/message_outbox/message_ledger.h"

#include <array>
#include <chrono>

#include "replies/auto_reply/face_links.h"
#include "replies/auto_reply/ledger_gate.h"
#include "core/crypto.h"
#include "protocol/handlers.h"
#include "replies/message_outbox/message_draft.h"
#include "protocol/field_access.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker {

namespace {

using json::Json;

constexpr std::int64_t kHistoryItems = 20;
constexpr std::size_t kMaxReceiptBytes = 512;
constexpr std::size_t kMaxBodyChars = 8'000;
constexpr std::array<std::string_view, 5> kFinalStates = {"unknown", "submitted", "cancelled", "handed_off",
                                                          "not_started"};
constexpr std::array<std::string_view, 5> kSources = {"messages", "whatsapp", "telegram", "signal", "instagram"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

// Messages a claim may still take or has taken without an outcome yet,
// counted against the ledger's cap for a draft made at `created_at`.
Result<std::int64_t> in_flight(sqlite::Database& db, std::int64_t created_at) {
  return single_int(db,
                    "SELECT (SELECT count(*) FROM local_message_outbox WHERE state='attempted')+"
                    "(SELECT count(*) FROM local_message_outbox WHERE state='prepared' AND created_at>=?1)",
                    created_at - kClaimWindow);
}

Result<Json> prepare_command(Replica& replica, const Json& fields) {
  auto draft = MessageDraft::from_json(fields.at("draft"));
  if (!draft) return std::unexpected(Error::InvalidPage);
  return prepare_message(replica, *draft);
}

Result<Json> record_command(Replica& replica, const Json& fields) {
  return message_record(replica, fields::text(fields, "id"));
}

Result<Json> claim_message(Replica& replica, const Json& fields) {
  const auto& id = fields::text(fields, "id");
  const auto now = fields::integer(fields, "now");
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto record = message_record(replica, id);
  if (!record) return std::unexpected(record.error());
  auto draft = MessageDraft::from_json((*record)["draft"]);
  if (!draft) return std::unexpected(Error::Storage);
  auto allowed = auto_reply::ledger_claim_allowed(replica, id, draft->source, draft->peer, draft->text);
  if (!allowed) return std::unexpected(allowed.error());
  if (!*allowed) {
    (*record)["claimed"] = false;
    return std::move(*record);  // the transaction rolls back unwritten
  }
  auto faces = face_links::face_reviews_hold(replica, id);
  if (!faces) return std::unexpected(faces.error());
  bool claimed = false;
  if (*faces) {
    if (auto r = execute(db,
                         "UPDATE local_message_outbox SET state='attempted' WHERE id=?1 AND state='prepared' "
                         "AND created_at>=?2-?3 AND created_at<=?2",
                         id, now, kClaimWindow);
        !r) {
      return std::unexpected(r.error());
    }
    claimed = db.changes() == 1;
  }
  if (claimed) {
    if (auto r = face_links::face_message_event(replica, id, "attempted", now); !r) return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  auto after = message_record(replica, id);
  if (!after) return std::unexpected(after.error());
  (*after)["claimed"] = claimed;
  return std::move(*after);
}

Result<std::int64_t> clock_now() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  if (seconds.count() < 0) return std::unexpected(Error::Storage);
  return seconds.count();
}

Result<Json> finish_message(Replica& replica, const Json& fields) {
  const auto& id = fields::text(fields, "id");
  const auto& state = fields::text(fields, "state");
  const auto receipt = fields::optional_text(fields, "receipt");
  auto given_now = fields::optional_integer(fields, "now");
  std::int64_t now = 0;
  if (given_now) {
    now = *given_now;
  } else {
    auto clock = clock_now();
    if (!clock) return std::unexpected(clock.error());
    now = *clock;
  }
  if (!valid_time(now) || !one_of(kFinalStates, state) || (receipt && receipt->size() > kMaxReceiptBytes)) {
    return std::unexpected(Error::InvalidPage);
  }
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  Result<void> moved;
  if (state == "cancelled") {
    moved = execute(db, "UPDATE local_message_outbox SET state='cancelled' WHERE id=?1 AND state='prepared'", id);
  } else {
    moved = execute(db, "UPDATE local_message_outbox SET state=?2,receipt=?3 WHERE id=?1 AND state='attempted'", id,
                    state, receipt);
  }
  if (!moved) return std::unexpected(moved.error());
  if (db.changes() != 1) return std::unexpected(Error::OperationConflict);
  if (auto r = execute(db, "INSERT INTO local_message_outcomes(message_id,state,finished_at) VALUES(?1,?2,?3)", id,
                       state, now);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = face_links::face_message_event(replica, id, state, now); !r) return std::unexpected(r.error());
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return message_record(replica, id);
}

Result<Json> message_history(Replica& replica, const Json& fields) {
  const auto& source = fields::text(fields, "source");
  if (!one_of(kSources, source)) return std::unexpected(Error::InvalidPage);
  auto stmt = prepare(replica.db(),
                      "SELECT id FROM local_message_outbox WHERE source=?1 ORDER BY created_at DESC,rowid DESC LIMIT ?2",
                      source, kHistoryItems);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> ids;
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ids.push_back(stmt->column_text(0));
  }
  Json items = Json::array();
  for (const auto& id : ids) {
    auto record = message_record(replica, id);
    if (!record) return std::unexpected(record.error());
    items.push_back(std::move(*record));
  }
  return Json{{"items", std::move(items)}};
}

}  // namespace

Result<void> initialize_message_outbox(Replica& replica) {
  if (!create_schema(replica,
          "CREATE TABLE IF NOT EXISTS local_message_outbox(id TEXT PRIMARY KEY,source TEXT NOT NULL,draft TEXT NOT NULL,"
          "state TEXT NOT NULL,created_at INTEGER NOT NULL,receipt TEXT);"
          "CREATE TABLE IF NOT EXISTS local_message_outcomes(message_id TEXT PRIMARY KEY "
          "REFERENCES local_message_outbox(id),state TEXT NOT NULL,finished_at INTEGER NOT NULL);"
          // Keeps the count of messages in flight cheap however long the ledger grows.
          "CREATE INDEX IF NOT EXISTS local_message_outbox_state ON local_message_outbox(state,created_at);")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

Result<bool> message_recorded(Replica& replica, const std::string& id) {
  auto stmt = prepare(replica.db(), "SELECT 1 FROM local_message_outbox WHERE id=?1", id);
  if (!stmt) return std::unexpected(stmt.error());
  return step_row(*stmt);
}

Result<Json> message_record(Replica& replica, const std::string& id) {
  auto stmt = prepare(replica.db(), "SELECT draft,state,receipt FROM local_message_outbox WHERE id=?1", id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row || !*row) return std::unexpected(Error::Storage);
  auto stored = decode(stmt->column_text(0));
  if (!stored) return std::unexpected(stored.error());
  auto draft = MessageDraft::from_json(*stored);
  if (!draft) return std::unexpected(Error::Storage);
  auto receipt = stmt->column_optional_text(2);
  auto state = stmt->column_text(1);
  auto public_face = face_links::public_face_review(replica, id);
  if (!public_face) return std::unexpected(public_face.error());
  auto clone_face = face_links::clone_face_review(replica, id);
  if (!clone_face) return std::unexpected(clone_face.error());
  return Json{{"draft", draft->to_json()},
              {"state", std::move(state)},
              {"receipt", receipt ? Json(*receipt) : Json(nullptr)},
              {"publicFace", std::move(*public_face)},
              {"cloneFace", std::move(*clone_face)}};
}

Result<Json> prepare_message(Replica& replica, const MessageDraft& draft) {
  if (!draft.valid()) return std::unexpected(Error::InvalidPage);
  const auto stored = draft.stored_form();
  auto& db = replica.db();
  auto existing = prepare(db, "SELECT draft FROM local_message_outbox WHERE id=?1", draft.id);
  if (!existing) return std::unexpected(existing.error());
  auto row = step_row(*existing);
  if (!row) return std::unexpected(row.error());
  if (*row) {
    if (existing->column_text(0) != stored) return std::unexpected(Error::OperationConflict);
    return message_record(replica, draft.id);
  }
  auto busy = in_flight(db, draft.created_at);
  if (!busy) return std::unexpected(busy.error());
  if (*busy >= kMaxMessagesInFlight) return std::unexpected(Error::InvalidPage);
  if (auto r = execute(db,
                       "INSERT INTO local_message_outbox(id,source,draft,state,created_at) VALUES(?1,?2,?3,'prepared',?4)",
                       draft.id, draft.source, stored, draft.created_at);
      !r) {
    return std::unexpected(r.error());
  }
  return message_record(replica, draft.id);
}

Result<std::string> body_hash(std::string_view text) {
  auto chars = text::char_count(text);
  if (!chars || *chars > kMaxBodyChars || text::blank(text) || text.find('\0') != std::string_view::npos) {
    return std::unexpected(Error::InvalidPage);
  }
  return crypto::sha256_hex(text);
}

void register_message_outbox_handlers(Handlers& handlers) {
  handlers.add(Command::prepare_message, prepare_command);
  handlers.add(Command::message_record, record_command);
  handlers.add(Command::claim_message, claim_message);
  handlers.add(Command::finish_message, finish_message);
  handlers.add(Command::message_history, message_history);
}

}  // namespace ostrel::worker
