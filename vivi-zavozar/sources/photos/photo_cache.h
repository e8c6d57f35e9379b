// The recent-photos cache: the photo records the desktop has shown, with
// their small JPEG previews (the one place previews are kept), the
// library's count and limited-access flag as last reported, and whether the
// owner connected the library at all. A save keeps the larger of an old and
// a new preview. The cache is capped at 536,870,912 characters of records:
// a save that would pass the cap first evicts other photos, oldest capture
// first; only a save too big by itself is refused.
#pragma once

#include <cstdint>
#include <optional>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {
class Replica;
}

namespace ostrel::worker::photos {

inline constexpr std::int64_t kMaxCacheChars = 536'870'912;

// {"connected"}: sets the flag first when `enabled` is given.
Result<json::Json> photo_connection(Replica& replica, std::optional<bool> enabled);

// Merges up to 24 records in one transaction: {"saved": true, "savedAt"}.
Result<json::Json> save_photos(Replica& replica, const json::Json& items, std::optional<std::uint64_t> total,
                               std::optional<bool> limited, std::int64_t saved_at);

// One page of at most 24 records, newest first, within 6 MiB.
Result<json::Json> cached_photos(Replica& replica, std::uint64_t offset);

// Puts a preview into the record of a cached or catalogued photo and saves
// that record into the cache.
Result<json::Json> save_photo_preview(Replica& replica, const json::Json& preview, std::int64_t saved_at);

}  // namespace ostrel::worker::photos
