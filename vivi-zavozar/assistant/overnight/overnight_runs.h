// The life of an overnight run in the store: begin (which marks runs older
// than six hours as interrupted and resumes the one still running), skip,
// checkpoints of triaged items with the source's read position and a note,
// the items saved so far, the cursors, and the pruning that bounds the
// tables.
//
// Items of a run that was cancelled, failed or found stale were triaged
// after their source's cursor moved on, so they are not thrown away: they
// wait until the next begin that starts a new run, which takes the newest
// kept ones (at most kCarriedItems) into itself and drops the rest. The
// digest of that run then shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker::overnight {

inline constexpr std::size_t kCarriedItems = 200;

// The run view of `id`, or nothing when there is no such run.
Result<std::optional<json::Json>> overnight_run(Replica& replica, const std::string& id);

// {source: {cursor, updatedAt}} for every stored cursor.
Result<json::Json> overnight_cursors(Replica& replica);

// Inside the caller's transaction: drops the items no run waits for, the
// finished runs beyond the 30 newest and the digests beyond the 14 newest days.
Result<void> prune_overnight(Replica& replica);

Result<json::Json> overnight_begin(Replica& replica, const std::string& run, const std::string& trigger, std::int64_t now);

Result<json::Json> overnight_skip(Replica& replica, const std::string& run, const std::string& trigger,
                                  const std::string& reason, std::int64_t now);

struct Checkpoint {
  std::string run;
  std::string source;
  std::optional<std::string> cursor;
  json::Json items;  // an array
  std::optional<std::string> note;
  std::int64_t now = 0;
};

Result<json::Json> overnight_checkpoint(Replica& replica, const Checkpoint& checkpoint);

Result<json::Json> overnight_items(Replica& replica, const std::string& run);

Result<json::Json> overnight_reset_cursors(Replica& replica);

}  // namespace ostrel::worker::overnight
