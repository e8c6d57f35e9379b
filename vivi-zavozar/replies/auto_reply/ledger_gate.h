// The automatic-reply check of the sent-message ledger's claim. A ledger
// message whose id is an automatic reply's id may be claimed only while
// that reply is being sent exactly as drafted: the item is `sending` (a
// `held` item was never taken for sending), carries a context hash, goes to
// iMessage ("messages" in the ledger) with the same handle and the same
// text (an item the owner edited no longer matches), is kept away from by
// no shadow conversation, and its conversation may still be answered
// automatically. Runs on the caller's connection, inside its transaction.
#pragma once

#include <string_view>

#include "store/error.h"

namespace ostrel::worker {
class Replica;
}

namespace ostrel::worker::auto_reply {

// True when no automatic reply has this id, or when the one that has may be
// sent now with this source, peer and text; false when it may not. Storage
// when a read fails.
Result<bool> ledger_claim_allowed(Replica& replica, std::string_view message_id, std::string_view source,
                                  std::string_view peer, std::string_view text);

}  // namespace ostrel::worker::auto_reply
