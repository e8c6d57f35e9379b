// Invitation plans: for one event of the event history, the saved contacts
// to invite, each with the invitation and the follow-up text, and how far
// each guest has got. The module sends nothing: it checks and stores a
// plan, derives the id of every message that may be sent, says which
// follow-up is due from the outgoing-message ledger's record of the
// invitation, hands out one message's text at a time, and records replies
// seen and answers given. A plan never changes once stored.
#pragma once

#include "protocol/handlers.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker {

// Creates `invitation_plans` and `invitation_guests`.
Result<void> initialize_invitations(Replica& replica);

void register_invitations_handlers(Handlers& handlers);

}  // namespace ostrel::worker
