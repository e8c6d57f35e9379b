// The artifact library: React components and HTML pages that the assistant
// wrote into finished agent turns, kept as titled, versioned artifacts. The
// desktop reaches it only through the `artifacts` command; finished turns
// are filed by `finish_turn` and, for any turn missed, by the command's
// `list`.
#pragma once

#include <cstdint>

#include "assistant/artifacts/artifact_ingest.h"
#include "assistant/artifacts/artifact_tables.h"
#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Handlers;
class Replica;

namespace artifacts {

// One operation of the `artifacts` command: `operation` names one of get,
// pin, list, for_turn, for_turns, duplicate, save_block, rename, delete and
// changes; `args` is its argument object and `now` the request time in
// milliseconds. InvalidPage for a bad request (nothing is touched),
// Storage for a failure of the store; every write is one transaction.
Result<json::Json> artifact_operation(Replica& replica, const std::string& operation, const json::Json& args,
                                      std::int64_t now);

}  // namespace artifacts

void register_artifact_handlers(Handlers& handlers);

}  // namespace ostrel::worker
