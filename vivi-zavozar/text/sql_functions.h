// The worker's own SQL functions, registered on the store once it is open.
//
// unicode_lower(x): the full Unicode lower-case mapping of a text, the same
// as unicode_lower() in text_rules.h. SQLite's own lower() folds ASCII only
// in this build, so a name such as "Été.jpg" is matched through this one on
// both sides of a search. NULL gives NULL; a value that is not valid UTF-8
// is given back unchanged. ICU is loaded only when a text outside ASCII
// first needs it.
#pragma once

#include "core/sqlite.h"

namespace ostrel::worker::text {

// False when SQLite refused a function.
bool register_sql_functions(sqlite::Database& db);

}  // namespace ostrel::worker::text
