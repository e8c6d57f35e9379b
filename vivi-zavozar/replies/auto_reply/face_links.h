// What the automatic replies and the sent-message ledger read of the persona
// faces: which conversations a face answers, a message's face review, and
// the face events of a message's claim and outcome. Each runs inside the
// caller's transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {
class Replica;
}

namespace ostrel::worker::face_links {

// True when a persona face answers this conversation (it is in a face's
// audience); such a conversation gets no automatic reply and no shadow run.
Result<bool> managed_by_face(Replica& replica, std::string_view thread_id);

// The distinct thread ids of every face audience.
Result<std::vector<std::string>> managed_threads(Replica& replica);

// The public-face review of a ledger message, {revision, threadId, peer},
// or null when the message has none.
Result<json::Json> public_face_review(Replica& replica, std::string_view message_id);

// The persona-face review of a ledger message, {face, revision, threadId,
// peer, contextHash}, or null when the message has none.
Result<json::Json> clone_face_review(Replica& replica, std::string_view message_id);

// The conversation of a ledger message's face review as one SQL expression
// over the message id named by `id_column` (a column of the caller's query):
// the public-face review's thread when there is one, else the persona-face
// review's, else NULL. It reads as `public_face_review`'s and then
// `clone_face_review`'s "threadId" would, for every row of a query at once.
std::string review_thread_sql(std::string_view id_column);

// True when every face review linked to the message still holds (the face
// enabled at the reviewed revision, the conversation still in its audience,
// a persona-face review with a context hash); true for a message without one.
Result<bool> face_reviews_hold(Replica& replica, std::string_view message_id);

// Records a face event of `kind` ("attempted" or the final state) for the
// message's review at `now`; a message without a review records nothing.
Result<void> face_message_event(Replica& replica, std::string_view message_id, std::string_view kind,
                                std::int64_t now);

}  // namespace ostrel::worker::face_links
