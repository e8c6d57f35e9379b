// Assisted drafts: a message the assistant drafted for the owner (a reply, a
// birthday message or a message serving a reply mission) is registered with
// a fingerprint of its text; when the owner saves it on a conversation or a
// message is prepared from it, the draft is named as the origin and linked,
// so the conversation counts can tell which sends came from the assistant.
// Sources are stored as `imessage`, `whatsapp` and `instagram` (`messages`
// is taken for `imessage`).
#pragma once

#include "store/error.h"

namespace ostrel::worker {

class Replica;
class Handlers;

// Creates `assisted_drafts`, `assisted_draft_bodies` and `assisted_message_origins`.
Result<void> initialize_assistance(Replica& replica);

void register_assistance_handlers(Handlers& handlers);

}  // namespace ostrel::worker
