// Built only while the auto-reply store's own `ledger_claim_allowed` is not
// part of the tree (see CMakeLists.txt): the part of that check this unit
// can make from the auto-reply outbox alone. An automatic reply may be
// claimed only while it is `sending` with a context hash, to iMessage, to
// the same handle with the same text. The shadow and scope checks belong to
// the auto-reply store and come with it.
#include "auto_reply/ledger_gate.h"

#include "store/replica.h"
#include "store/statements.h"

namespace ostrel::worker::auto_reply {

Result<bool> ledger_claim_allowed(Replica& replica, std::string_view message_id, std::string_view source,
                                  std::string_view peer, std::string_view text) {
  auto& db = replica.db();
  auto table = single_int(db, "SELECT count(*) FROM sqlite_schema WHERE type='table' AND name='auto_reply_outbox'");
  if (!table) return std::unexpected(table.error());
  if (*table == 0) return true;
  auto stmt = prepare(db, "SELECT state,context_hash,peer,text FROM auto_reply_outbox WHERE id=?1", message_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return true;
  auto hash = stmt->column_optional_text(1);
  return stmt->column_text(0) == "sending" && hash && hash->size() == 64 && source == "messages" &&
         stmt->column_text(2) == peer && stmt->column_text(3) == text;
}

}  // namespace ostrel::worker::auto_reply
