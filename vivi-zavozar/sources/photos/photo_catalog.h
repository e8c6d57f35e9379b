// The catalogue of the owner's whole photo library, filled in scans. The
// desktop walks the library under one scan token and sends it page by page;
// a page is admitted only at the offset the scan has reached, so the
// catalogue is either being built or complete. The page that completes a
// scan prunes the photo index and drops the rows earlier scans left behind
// (photos gone from the library), unless the prune is held back, in the same
// transaction. Once complete, later photos are appended.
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

// {"scan","processed","total","complete","savedAt"}, or null before the first scan.
Result<json::Json> photo_catalog_status(Replica& replica);

// One page of a scan: `offset` photos of `scan` already stored, `total` in all.
Result<json::Json> apply_photo_catalog(Replica& replica, const std::string& scan, std::uint64_t offset,
                                       std::uint64_t total, const json::Json& items, std::int64_t saved_at);

// Photos found after a complete scan: {"added","complete"}; adds nothing while a scan runs.
Result<json::Json> append_photo_catalog(Replica& replica, const json::Json& items, std::int64_t now);

// The newest capture time of the current scan, if it has any photo.
Result<std::optional<std::int64_t>> photo_catalog_newest(Replica& replica);

// The current scan token, or none before the first scan.
Result<std::optional<std::string>> current_scan(Replica& replica);

}  // namespace ostrel::worker::photos
