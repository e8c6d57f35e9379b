// The overnight settings record: thirteen keys with their defaults, kept as
// the single row of `overnight_settings`. An update is checked key by key
// and merged over the stored record; one refused key refuses the whole
// update and nothing is written. The worker keeps and checks the record;
// only the desktop acts on it.
#pragma once

#include <cstdint>

#include "core/json.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker::overnight {

json::Json default_settings();

// `base` with `update` merged in; InvalidPage when `update` is not an
// object or holds a key or value the record does not accept.
Result<json::Json> merge_settings(const json::Json& base, const json::Json& update);

// The stored record over the defaults; the defaults as a whole when the
// stored record no longer passes the checks. Storage when the row cannot be
// read or is not JSON.
Result<json::Json> overnight_settings_value(Replica& replica);

// Reads, or with an update saves, the record; answers {owner, settings}.
Result<json::Json> overnight_settings(Replica& replica, const json::Json& update, std::int64_t now);

}  // namespace ostrel::worker::overnight
