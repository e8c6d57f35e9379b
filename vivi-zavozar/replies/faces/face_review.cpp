// The steps both face commands share: the context check other parts ask
// for, and the preparation of a reviewed message.
#include "replies/faces/faces.h"
#include "replies/message_outbox/message_draft.h"
#include "replies/message_outbox/message_ledger.h"
#include "store/replica.h"
#include "store/statements.h"

namespace ostrel::worker::faces {

using json::Json;

Result<Json> face_context(Replica& replica, std::string_view face, std::int64_t revision, std::string_view thread_id,
                          std::string_view peer) {
  Json args{{"revision", revision}, {"audience", {{"threadId", thread_id}, {"peer", peer}, {"allowed", true}}}};
  if (face == kPublic) return public_face(replica, "context", args);
  return clone_face(replica, face, "context", args);
}

Result<Json> prepare_review(Replica& replica, const Json& draft_value, const ReviewRow& review,
                            std::string_view insert_review_sql, std::string_view context_hash) {
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto draft = MessageDraft::from_json(draft_value);
  if (!draft) return std::unexpected(Error::InvalidPage);
  if (auto prepared = prepare_message(replica, *draft); !prepared) return std::unexpected(prepared.error());
  Result<void> inserted;
  if (review.face == kPublic) {
    inserted = execute(db, insert_review_sql, draft->id, review.revision, review.thread_id, review.peer);
  } else {
    inserted = execute(db, insert_review_sql, draft->id, review.revision, review.thread_id, review.peer, review.face,
                       context_hash);
  }
  if (!inserted) return std::unexpected(inserted.error());
  if (db.changes() != 1) return std::unexpected(Error::OperationConflict);
  if (auto bound = bind_face_activity(replica, draft->id, review); !bound) return std::unexpected(bound.error());
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return message_record(replica, draft->id);
}

}  // namespace ostrel::worker::faces
