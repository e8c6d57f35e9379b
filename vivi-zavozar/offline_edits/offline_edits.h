// The queue of the owner's offline edits to account contacts and events.
// For every edited field it keeps the value the owner started from and the
// value wanted, so a later check against the service's current version can
// tell a harmless concurrent change from a real conflict. At most one open
// edit per record; a new edit of the same record is merged into it while it
// has not been sent. Everything goes through one command, `offline_edits`,
// whose request names a sub-operation.
#pragma once

#include "protocol/handlers.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker {

// Creates `offline_edits`, its one-open-edit-per-record index and
// `contact_detail_cache`.
Result<void> initialize_offline_edits(Replica& replica);

void register_offline_edits_handlers(Handlers& handlers);

}  // namespace ostrel::worker
