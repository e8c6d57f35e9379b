// The ledger of outgoing messages: one row per message the desktop prepares
// in the owner's name, recorded before anything is sent and closed with the
// outcome, so the same message is never handed out twice. This unit holds
// the ledger's tables and its record read; the invitations read a message's
// state back from it under the message id they derive.
#pragma once

#include <string>

#include "core/json.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker {

// Creates `local_message_outbox` and `local_message_outcomes`.
Result<void> initialize_message_outbox(Replica& replica);

// True when the ledger holds a message with this id.
Result<bool> message_recorded(Replica& replica, const std::string& id);

// The ledger record {draft, state, receipt, publicFace, cloneFace} of one
// message; Storage when there is no such message or its draft does not read.
Result<json::Json> message_record(Replica& replica, const std::string& id);

}  // namespace ostrel::worker
