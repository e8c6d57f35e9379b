// The merge that folds incoming rows into the queue, shared by both roads
// in (rows read behind a cursor, rows a helper delivered live).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/sqlite.h"
#include "sources/message_archive/archive_row.h"
#include "store/error.h"

namespace ostrel::worker::message_archive {

// What became of one call's rows.
struct Counters {
  std::int64_t queued = 0;      // new queue rows
  std::int64_t existing = 0;    // the same revision, or a deletion, is queued already
  std::int64_t updated = 0;     // replaced the queued row
  std::int64_t stale = 0;       // a higher revision is queued
  std::int64_t suppressed = 0;  // the message's deletion is queued
  std::int64_t orphaned = 0;    // an edit with nothing to carry over
  std::int64_t forgotten = 0;   // unsent rows a "forget" dropped
};

// Folds valid `rows` of `source` into the queue under `generation`, one
// after another, inside the caller's open transaction.
Result<Counters> merge(sqlite::Database& db, ByteView secret, std::string_view source, std::int64_t generation,
                       const std::vector<ArchiveInput>& rows, std::int64_t now);

}  // namespace ostrel::worker::message_archive
