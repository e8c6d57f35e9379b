// Place names per coordinate cell (latitude and longitude rounded to one
// decimal place, printed by SQLite as "48.9:2.3"), supplied by the desktop,
// and the cells the current catalogue's photos fall into. Names do not
// depend on scans.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {
class Replica;
}

namespace ostrel::worker::photos {

// {"places": [...]}: at most 200 cells, most photos first, ties by cell text.
Result<json::Json> photo_places(Replica& replica);

// {"cell","name"}: stores `name` first when one is given.
Result<json::Json> photo_place_name(Replica& replica, double latitude, double longitude,
                                    const std::optional<std::string>& name, std::int64_t saved_at);

}  // namespace ostrel::worker::photos
