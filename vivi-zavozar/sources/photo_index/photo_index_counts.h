// The counts of the photo index status. Counting the whole catalogue costs
// a pass over every photo of the scan, so this connection keeps the last
// counts it made together with the store's change marks at that moment, and
// answers from them while nothing else was written. A save then moves the
// kept counts by what its own photos contributed before and after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/handlers.h"
#include "store/error.h"

namespace ostrel::worker::photo_index {

// The five counts of a status object, for one model over one scan.
struct StatusCounts {
  std::int64_t photos = 0;
  std::int64_t analyzed = 0;
  std::int64_t from_thumbnail = 0;
  std::int64_t not_local = 0;
  std::int64_t failed = 0;

  bool operator==(const StatusCounts&) const = default;
  StatusCounts& operator+=(const StatusCounts& other);
  StatusCounts& operator-=(const StatusCounts& other);
};

// The counts over every photo of `scan`: the kept ones when the store is
// unchanged since they were made, else counted afresh (and kept when no
// transaction is open).
Result<StatusCounts> scan_counts(Replica& replica, const std::string& scan, const std::string& model);

// What the photos named by `ids` (each once) add to the counts over `scan`.
Result<StatusCounts> photos_counts(Replica& replica, const std::string& scan, const std::string& model,
                                   const std::vector<std::string>& ids);

// Keeps `counts` as the counts of `model` over `scan` for the store as it
// stands now; outside a transaction only, since a rollback would undo the
// rows they describe without any change mark moving.
void keep_counts(Replica& replica, const std::string& scan, const std::string& model, const StatusCounts& counts);

// Drops whatever counts this connection kept.
void forget_counts(Replica& replica);

}  // namespace ostrel::worker::photo_index
