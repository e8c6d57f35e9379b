// The persona faces in the store: the public face and the clone faces
// `work`, `friends` and `family`, each with a profile, switches, a revision
// that every change names and raises by one, and an audience of the
// conversations it may answer; the log of what the faces did, with the
// authority of each draft and the origin of each message made from one; and
// the review queue of drafts waiting for the owner. A drafted answer becomes
// an outgoing message only through a face's `prepare_review`, against the
// revision, conversation and peer it was drafted under.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;
class Handlers;

namespace faces {

inline constexpr std::string_view kPublic = "public";

// "public", "work", "friends" or "family".
bool face_name(std::string_view face);
// "work", "friends" or "family".
bool clone_face_name(std::string_view face);

// The public face (state, profile, enabled, disclosure, audience, context,
// prepare_review).
Result<json::Json> public_face(Replica& replica, std::string_view operation, const json::Json& args);
Result<json::Json> public_face_state(Replica& replica);
Result<void> initialize_public_face(Replica& replica);

// A clone face (state, profile, scopes, enabled, disclosure, audience,
// context, prepare_review).
Result<json::Json> clone_face(Replica& replica, std::string_view face, std::string_view operation,
                              const json::Json& args);
Result<json::Json> clone_face_state(Replica& replica, std::string_view face);
Result<void> initialize_clone_faces(Replica& replica);

// The scope switches of `face` in their stored text; InvalidPage when a
// switch is not the face's own.
Result<std::string> scopes_text(std::string_view face, const json::Json& value);

// Asks the face whether it serves the conversation at `revision`: its
// `context` operation with the entry allowed.
Result<json::Json> face_context(Replica& replica, std::string_view face, std::int64_t revision,
                                std::string_view thread_id, std::string_view peer);

// Stores a prepared message and the row that ties it to a face review, in
// one transaction: the ledger's preparation, then `insert_review` (which
// must insert exactly one row, else OperationConflict), then the binding
// to the draft's face event. Answers the message's ledger record.
struct ReviewRow {
  std::string face;
  std::string thread_id;
  std::string peer;
  std::int64_t revision = 0;
  json::Json activity;
};
Result<json::Json> prepare_review(Replica& replica, const json::Json& draft, const ReviewRow& review,
                                  std::string_view insert_review_sql, std::string_view context_hash);

// The face activity log.
Result<json::Json> face_activity(Replica& replica, std::string_view operation, const json::Json& args,
                                 std::int64_t now);
Result<void> face_event(Replica& replica, std::string_view event_id, std::string_view face, std::string_view thread_id,
                        std::string_view peer, std::string_view kind, const std::vector<std::string>& topics,
                        std::int64_t at);
Result<void> bind_face_activity(Replica& replica, std::string_view message_id, const ReviewRow& review);
Result<void> face_message_event(Replica& replica, std::string_view message_id, std::string_view outcome,
                                std::int64_t at);
Result<json::Json> face_digest(Replica& replica, const json::Json& args, std::int64_t now);
Result<void> initialize_face_activity(Replica& replica);

// The review queue.
Result<json::Json> face_queue(Replica& replica, std::string_view operation, const json::Json& args,
                              std::int64_t now);
Result<bool> face_turn_wrapped(Replica& replica, std::string_view face, std::string_view thread_id,
                               std::string_view turn_hash);
Result<void> initialize_face_queue(Replica& replica);

}  // namespace faces

void register_face_handlers(Handlers& handlers);

}  // namespace ostrel::worker
