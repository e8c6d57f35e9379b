#include "message_outbox/message_ledger.h"

#include "message_outbox/message_draft.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker {

Result<void> initialize_message_outbox(Replica& replica) {
  if (!create_schema(replica, 
          "CREATE TABLE IF NOT EXISTS local_message_outbox(id TEXT PRIMARY KEY,source TEXT NOT NULL,draft TEXT NOT NULL,"
          "state TEXT NOT NULL,created_at INTEGER NOT NULL,receipt TEXT);"
          "CREATE TABLE IF NOT EXISTS local_message_outcomes(message_id TEXT PRIMARY KEY "
          "REFERENCES local_message_outbox(id),state TEXT NOT NULL,finished_at INTEGER NOT NULL);")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

Result<bool> message_recorded(Replica& replica, const std::string& id) {
  auto stmt = prepare(replica.db(), "SELECT 1 FROM local_message_outbox WHERE id=?1", id);
  if (!stmt) return std::unexpected(stmt.error());
  return step_row(*stmt);
}

Result<json::Json> message_record(Replica& replica, const std::string& id) {
  auto stmt = prepare(replica.db(), "SELECT draft,state,receipt FROM local_message_outbox WHERE id=?1", id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row || !*row) return std::unexpected(Error::Storage);
  auto stored = decode(stmt->column_text(0));
  if (!stored) return std::unexpected(stored.error());
  auto draft = MessageDraft::from_json(*stored);
  if (!draft) return std::unexpected(Error::Storage);
  auto receipt = stmt->column_optional_text(2);
  // The persona-face reviews that may stand behind a message belong to the
  // faces' tables; a ledger without them has no review to show.
  return json::Json{{"draft", draft->to_json()},
                    {"state", stmt->column_text(1)},
                    {"receipt", receipt ? json::Json(*receipt) : json::Json(nullptr)},
                    {"publicFace", nullptr},
                    {"cloneFace", nullptr}};
}

}  // namespace ostrel::worker
