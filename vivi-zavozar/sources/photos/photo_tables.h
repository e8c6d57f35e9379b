// The photo tables: the recent-photos cache with its state row, the
// catalogue with its scan state and newest-first index, and the place name
// saved per coordinate cell.
#pragma once

#include "store/error.h"

namespace ostrel::worker {

class Replica;

// Creates the cache, catalogue and place-name tables when they are absent, in one batch.
Result<void> initialize_photos(Replica& replica);

}  // namespace ostrel::worker
