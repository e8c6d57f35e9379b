// What the system did in the owner's conversations, read from the
// sent-message ledger and the places its messages came from (automatic
// replies, persona-face reviews, assisted drafts): conversations helped,
// wrapped up, unconfirmed and handed off in a period, the owner's reports of
// messages sent to the wrong person, and the messages that deserve a look.
#pragma once

#include "store/error.h"

namespace ostrel::worker {

class Replica;
class Handlers;

// Creates `wrong_send_reports`.
Result<void> initialize_conversation_counts(Replica& replica);

void register_conversation_counts_handlers(Handlers& handlers);

}  // namespace ostrel::worker
