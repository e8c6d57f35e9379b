// The interface's paged name search over the contact mirror.
#pragma once

#include "core/json.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker {

// `contacts_rows`: contacts whose name or an Instagram username holds the
// query (case-insensitive for ASCII, "%" and "_" literal), optionally only
// those with an Instagram username or with one given username; 100 rows
// after `offset`, ordered by name ignoring ASCII case and then id.
// {owner, rows, matched, hasMore, state}.
Result<json::Json> contacts_filtered(Replica& replica, const json::Json& fields);

}  // namespace ostrel::worker
