// The photo index's tables: one analysis row per catalogued photo, one
// embedding per photo and model, and the single state row (the owner's
// pause switch, the held prune and the model the search uses).
#pragma once

#include "store/error.h"

namespace ostrel::worker {

class Replica;

// Creates the three tables when they are absent and adds the columns that
// older stores lack; any failure keeps the store from opening.
Result<void> initialize_photo_index(Replica& replica);

}  // namespace ostrel::worker
