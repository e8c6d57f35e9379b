// Small JSON states kept one per key in a table of (key, body): a null
// value only reads; an object replaces what is stored when its compact text
// fits. The state read back is {} when nothing is stored for the key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/sqlite.h"
#include "store/error.h"

namespace ostrel::worker {

// `upsert` stores ?2 under key ?1; `select` reads the body of key ?1.
// InvalidPage for a value that is neither null nor an object, or whose text
// is longer than `max_bytes`.
Result<json::Json> sync_keyed_state(sqlite::Database& db, std::string_view upsert, std::string_view select,
                                    const std::string& key, const json::Json& value, std::size_t max_bytes);

// The state stored under key ?1 by `select`, {} when none.
Result<json::Json> read_keyed_state(sqlite::Database& db, std::string_view select, const std::string& key);

}  // namespace ostrel::worker
