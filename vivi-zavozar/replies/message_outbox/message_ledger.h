// The ledger of outgoing messages: one row per message the system sends in
// the owner's name, recorded before anything is sent (`prepare_message`),
// claimed once immediately before the send (`claim_message`) and closed with
// what the sender knows of the outcome (`finish_message`), so the same
// message is never handed out twice. Rows are never deleted: re-preparing a
// message, the conversation counts and the invitations read them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker {

class Handlers;
struct MessageDraft;

// Messages in flight at most: claimed ones and prepared ones a claim can
// still take. Finished and expired rows do not count.
inline constexpr std::int64_t kMaxMessagesInFlight = 10'000;
// How long after its own time a prepared message can be claimed.
inline constexpr std::int64_t kClaimWindow = 600;

// Creates `local_message_outbox` and `local_message_outcomes`.
Result<void> initialize_message_outbox(Replica& replica);

// True when the ledger holds a message with this id.
Result<bool> message_recorded(Replica& replica, const std::string& id);

// The ledger record {draft, state, receipt, publicFace, cloneFace} of one
// message; Storage when there is no such message or its draft does not read.
Result<json::Json> message_record(Replica& replica, const std::string& id);

// Records a new message as prepared, or answers the record of the identical
// earlier draft; OperationConflict for the same id with another draft,
// InvalidPage for an invalid draft or a full ledger. Runs in the caller's
// transaction when there is one.
Result<json::Json> prepare_message(Replica& replica, const MessageDraft& draft);

// The SHA-256 of a draft body as 64 lower-case hexadecimal digits;
// InvalidPage for a blank text, one over 8,000 characters or one with NUL.
Result<std::string> body_hash(std::string_view text);

void register_message_outbox_handlers(Handlers& handlers);

}  // namespace ostrel::worker
