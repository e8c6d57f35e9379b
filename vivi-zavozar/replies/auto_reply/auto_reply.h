// The `auto_reply` command: the single entrance to the automatic-reply
// store. The desktop names an operation, gives its arguments and the
// current time; the worker answers one JSON object.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Handlers;
class Replica;

namespace auto_reply {

// Runs one operation. InvalidPage for a `now` outside 1..253,402,300,799 or
// an operation name that is not one of the store's (letter case counts).
Result<json::Json> run(Replica& replica, std::string_view operation, const json::Json& args, std::int64_t now);

}  // namespace auto_reply

void register_auto_reply_handlers(Handlers& handlers);

}  // namespace ostrel::worker
