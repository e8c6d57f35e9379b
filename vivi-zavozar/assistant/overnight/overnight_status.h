// The two read-only overnight commands: the status the desktop shows and
// steers the job by (settings, the 20 newest runs, cursors and a summary of
// the newest digest), and the summary of the photos taken in a window of at
// most seven days (count, latest capture, up to five place names).
#pragma once

#include <cstdint>

#include "core/json.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker::overnight {

Result<json::Json> overnight_status(Replica& replica);

// `from` and `to` in whole seconds; the answer's `latest` in whole seconds
// too, although the catalogue keeps capture times in milliseconds.
Result<json::Json> overnight_photo_summary(Replica& replica, std::int64_t from, std::int64_t to);

}  // namespace ostrel::worker::overnight
