// The record of every agent turn the desktop runs: `start_turn` records a
// turn as running with its question, runtime, context sections, images and
// chat mode; `finish_turn` stores its final state, answer, usage figures and
// steering messages; `local_history` lists the newest turns, first marking
// turns left running as interrupted when asked.
//
// Both writes are repeatable: a repeat with the same content succeeds
// without writing, other content under the same run id is
// `OperationConflict`. A turn is written whole or not at all, and a turn is
// only accepted when its listed form fits the 4 MiB limit of one stored
// value, so an accepted turn can never make the history unreadable.
#pragma once

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;

namespace local {

// The turn tables and the single-row context tables, created when absent.
Result<void> create_local_tables(Replica& replica);

// `turn` is the decoded LocalTurn record of the request.
Result<void> start_turn(Replica& replica, const json::Json& turn);

// `fields` are the decoded `finish_turn` fields: run, state, answer, usage, steers.
Result<void> finish_turn(Replica& replica, const json::Json& fields);

// {hasMore, turns}: at most 100 turns and 6,000,000 bytes of them, oldest first.
Result<json::Json> local_history(Replica& replica, bool recover);

}  // namespace local
}  // namespace ostrel::worker
