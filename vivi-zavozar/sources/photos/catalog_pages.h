// Pages of the photo catalogue, newest first, 24 at a time and at most
// 6 MiB of records, narrowed by an optional filter: a coordinate cell, a
// capture-time range, favourites, a kind, and a text matching file names and
// place names. The filter and its SQL condition are shared with the photo
// search, which runs the same condition over the same catalogue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/sqlite.h"
#include "store/error.h"

namespace ostrel::worker {
class Replica;
}

namespace ostrel::worker::photos {

inline constexpr std::size_t kPageItems = 24;
inline constexpr std::size_t kPageBytes = 6'291'456;

struct CatalogFilter {
  std::optional<std::int64_t> from;  // captured >= from (milliseconds)
  std::optional<std::int64_t> to;    // captured < to
  std::optional<std::string> cell;
  std::optional<std::string> text;  // lower-cased
  std::optional<std::string> kind;
  bool favorites = false;

  bool empty() const { return !from && !to && !cell && !text && !kind && !favorites; }
};

// The coordinate cell of catalogue row `c`, as SQLite itself prints it.
extern const char kCellExpression[];

// Absent or null: the empty filter; anything outside the six keys and their
// rules is InvalidPage.
Result<CatalogFilter> catalog_filter(const json::Json& value);

// The WHERE condition over `photo_catalog c`, parameters ?1 (scan) to ?7.
const std::string& catalog_condition();

// Binds ?1 to ?7 of the catalogue condition.
Result<void> bind_condition(sqlite::Statement& stmt, const std::string& scan, const CatalogFilter& filter);

// Lays the cached record's preview keys over a catalogue record.
Result<void> lay_preview_over(json::Json& record, const std::optional<std::string>& cached_body);

Result<json::Json> photo_catalog_rows(Replica& replica, std::uint64_t offset, const json::Json& filter);

}  // namespace ostrel::worker::photos
