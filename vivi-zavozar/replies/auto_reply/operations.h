// The operations of the `auto_reply` command, one function each, over the
// open store, the operation's argument value and the request time (already
// checked by the command). Each answers one JSON object or an error name:
// InvalidPage for a refused argument, OperationConflict where the stored
// state forbids the change, Storage when the store fails. An operation that
// writes more than one statement does so in one transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/json.h"
#include "core/sqlite.h"
#include "store/error.h"

namespace ostrel::worker {
class Replica;
}

namespace ostrel::worker::auto_reply {

using Operation = Result<json::Json> (*)(Replica& replica, const json::Json& args, std::int64_t now);

// Settings, people and hand-offs.
Result<json::Json> settings(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> person(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> authority(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> release_handoff(Replica& replica, const json::Json& args, std::int64_t now);

// The held queue.
Result<json::Json> enqueue(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> claim(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> finish(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> resolve(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> edit(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> send_now(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> reschedule(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> record(Replica& replica, const json::Json& args, std::int64_t now);

// Housekeeping and the whole snapshot; also the answer of `settings` and `person`.
Result<json::Json> auto_reply_state(Replica& replica, std::int64_t now);

// Reply missions.
Result<json::Json> mission_start(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> mission_opened(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> mission_end(Replica& replica, const json::Json& args, std::int64_t now);

// Voice examples.
Result<json::Json> voice_add(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> voice_examples(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> voice_stats(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> voice_clear(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> voice_export(Replica& replica, const json::Json& args, std::int64_t now);

// Shadow mode. `shadow_claim`, `shadow_finish` and `shadow_current` answer
// without `owner`.
Result<json::Json> shadow_person(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> shadow_claim(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> shadow_finish(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> shadow_current(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> shadow_feedback(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> shadow_snapshot(Replica& replica, std::int64_t now);

// Every row `stmt` yields, read by `reader`, as one array.
Result<json::Json> read_rows(sqlite::Statement& stmt,
                             const std::function<Result<json::Json>(const sqlite::Statement&)>& reader);

// `fields` with the store owner added under `owner`.
json::Json owned(Replica& replica, json::Json fields);

}  // namespace ostrel::worker::auto_reply
