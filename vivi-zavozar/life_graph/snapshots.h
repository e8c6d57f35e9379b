// Staging a copy of the owner's life graph. A caller starts a staging
// snapshot naming the collections it will fill (`begin`), sends each
// collection as a chain of pages linked by cursors (`apply`), may ask where
// a collection stands (`checkpoint`), and swaps the complete snapshot in as
// the active one (`activate`); reads only ever see the active snapshot.
//
// Every step is safe to repeat: an applied page leaves a receipt (its
// cursor and digest), so the same page again is a "Replay" that changes
// nothing, while other content for a used cursor is refused. At most one
// snapshot is staging. Each writing step is one transaction.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "life_graph/records.h"
#include "store/replica.h"

namespace ostrel::worker::life_graph {

Result<void> begin(Replica& replica, const std::string& snapshot, const std::vector<std::string>& collections);

Result<Applied> apply(Replica& replica, const Page& page);

struct Position {
  std::optional<std::string> cursor;  // what the next page must carry
  bool complete = false;
};
Result<Position> checkpoint(Replica& replica, const std::string& snapshot, const std::string& collection);

// Retires the active snapshot, makes this complete staging one active, and
// marks as conflicts the queued mutations whose base version no longer
// matches their record in it.
Result<void> activate(Replica& replica, const std::string& snapshot);

}  // namespace ostrel::worker::life_graph
