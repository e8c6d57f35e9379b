// The overnight module: its five tables (settings, cursors, runs, items,
// digests) and the commands the desktop's nightly run works through.
#pragma once

#include "store/error.h"

namespace ostrel::worker {

class Handlers;
class Replica;

// Creates the five overnight tables when they are absent, in one batch.
Result<void> initialize_overnight(Replica& replica);

void register_overnight_handlers(Handlers& handlers);

}  // namespace ostrel::worker
