// Steps the reply commands share on one thread row: the settling writes
// (each applies the resolution rule: a thread the account service has never
// been told of settles with nothing to upload, any other with `resolve`) and
// the one-line check.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/sqlite.h"
#include "store/error.h"

namespace ostrel::worker {
class Handlers;
}

namespace ostrel::worker::reply_outbox {

// Each unit adds its commands.
void register_thread_commands(Handlers& handlers);
void register_sync_commands(Handlers& handlers);
void register_observation_commands(Handlers& handlers);

inline constexpr std::int64_t kOwedWindow = 2'592'000;   // 30 days
inline constexpr std::int64_t kPruneAfter = 2'678'400;   // 31 days

// The resolution rule as an SQL expression over the thread's own columns.
#define OSTREL_REPLY_RESOLUTION "CASE WHEN person_id='' AND cloud_seen=0 THEN NULL ELSE 'resolve' END"

// The closing step: the thread's message `received_at` is fingerprinted
// and the thread becomes dismissed. Storage for a missing thread.
Result<void> close_dismissed(sqlite::Database& db, std::string_view thread_id, std::int64_t now);

// The same writes when `received_at` is already known.
Result<void> close_dismissed_at(sqlite::Database& db, std::string_view thread_id, std::int64_t received_at,
                                std::int64_t now);

// No character in U+0000 to U+001F or U+007F to U+009F.
bool one_line(std::string_view text);

}  // namespace ostrel::worker::reply_outbox
