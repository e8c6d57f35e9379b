// The sub-operations of the `offline_edits` command. Each takes the
// command's `args` object and `now` (both already checked) and gives the
// result's keys besides "owner".
#pragma once

#include <cstdint>

#include "core/json.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker::offline {

// The queue side: enqueue with coalescing and replay, list, due, retry, discard.
Result<json::Json> queue_edit(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> list_edits(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> due_edits(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> retry_edit(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> discard_edit(Replica& replica, const json::Json& args, std::int64_t now);

// The sync side: the conflict check, the reported outcome, the owner's
// resolution, and the contact detail cache.
Result<json::Json> check_edit(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> finish_edit(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> resolve_edit(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> cache_contact(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> cached_contact(Replica& replica, const json::Json& args, std::int64_t now);

// The identifier text at `key` of `args`, or nothing when missing or not one.
std::optional<std::string> identifier_arg(const json::Json& args, const char* key);

}  // namespace ostrel::worker::offline
