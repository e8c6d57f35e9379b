// Reading the active life graph and queueing local changes to it.
//
// `read` answers one record of the active snapshot only, so a half-copied
// graph is never seen. `enqueue` keeps a local change as a mutation in the
// outbox with the record version it was made against: idempotent by its
// operation id, at most one open mutation per record, and queued as a
// conflict when its base version does not match the active data.
#pragma once

#include <optional>
#include <string>

#include "life_graph/records.h"
#include "store/replica.h"

namespace ostrel::worker::life_graph {

// The record with this id in the active snapshot; none before the first
// activation or when there is no such record.
Result<std::optional<Record>> read(Replica& replica, const std::string& collection, const std::string& id);

Result<Applied> enqueue(Replica& replica, const Mutation& mutation);

}  // namespace ostrel::worker::life_graph
