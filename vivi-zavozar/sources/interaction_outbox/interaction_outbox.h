// The queue of daily interaction records waiting for upload to the account:
// one record per owner, person, source, direction and day, so a day's
// interaction is queued once however often it is offered. The worker keeps
// identity, de-duplication, the open-row limit and retention; the desktop
// decides when to upload, what to drop and when a failed record may be
// tried again. Finished records stay as de-duplication markers for 45 days.
#pragma once

#include "protocol/handlers.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker {

// Creates `interaction_outbox`, its due index and `interaction_sync_runs`.
Result<void> initialize_interaction_outbox(Replica& replica);

void register_interaction_outbox_handlers(Handlers& handlers);

}  // namespace ostrel::worker
