// The life-graph archive: a whole export of the owner's life graph from the
// account service, kept so that the interface can show what was exported and
// page through each collection without the network. The newest complete and
// the newest partial export are kept side by side, whole, and every
// collection ever received is kept once, split out, replaced only by a copy
// from an export that is not older. Rows are opaque here.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;

namespace archive {

inline constexpr std::size_t kArchivePageRows = 25;
inline constexpr std::uint64_t kMaxArchiveOffset = 1'000'000;
inline constexpr std::size_t kMaxCollectionNameChars = 100;

// Checks an export of this store's owner and keeps it in one transaction;
// an export older than the newest one kept is `CursorMismatch`.
Result<void> save_archive(Replica& replica, const json::Json& export_value);

// {owner, archive, partial, available}.
Result<json::Json> archive_status(Replica& replica);

// {owner, exportedAt, sourceComplete, rows, hasMore}: 25 rows from `offset`.
Result<json::Json> archive_rows(Replica& replica, const std::string& collection, std::uint64_t offset);

}  // namespace archive
}  // namespace ostrel::worker
