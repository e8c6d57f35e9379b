// The photo catalogue's tables: the catalogue with its scan state and
// newest-first index, and the place name saved per coordinate cell. The
// overnight photo summary reads them; the catalogue's own commands are not
// part of this build yet.
#pragma once

#include "store/error.h"

namespace ostrel::worker {

class Replica;

// Creates the catalogue and place-name tables when they are absent, in one batch.
Result<void> initialize_photos(Replica& replica);

}  // namespace ostrel::worker
