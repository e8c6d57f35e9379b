// The page protocol shared by the staged copies of the contact list and of
// the event history. A scan is opened with a snapshot marker; pages then
// arrive in ascending id order, each naming the continuation it was fetched
// with, and the last page (the one without a continuation) replaces the
// current copy. These helpers check a page before anything is written and
// tell whether a page continues the open scan; each store keeps its own
// tables and runs its own statements.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/sqlite.h"
#include "store/error.h"

namespace ostrel::worker::scan {

inline constexpr std::size_t kMaxRecordBytes = 32'768;

struct BeginRequest {
  std::string as_of;
  std::int64_t started_at = 0;
};

// The marker is an identifier text and the start time is not negative.
Result<BeginRequest> begin_request(const json::Json& fields);

struct PageRequest {
  std::string as_of;
  std::optional<std::string> cursor;
  std::optional<std::string> next_cursor;
  const json::Json* items = nullptr;
  std::int64_t fetched_at = 0;
};

PageRequest page_request(const json::Json& fields);

// Opens a new scan in one transaction: the store's staging copy is emptied
// with `clear_staging` and its scan row set to the request's marker and start
// time, without a cursor, with `open_scan` (parameters ?1 marker, ?2 start).
Result<void> open_scan(sqlite::Database& db, std::string_view clear_staging, std::string_view open_scan,
                       const json::Json& fields);

// One item that passed the page check, with its body text.
struct StagedItem {
  std::string id;
  std::string body;
  const json::Json* record = nullptr;
};

// The store's own rule for one item besides its id and its size.
using ItemRule = std::function<bool(const json::Json& item)>;

// The page check: the marker, the fetch time and the item count; the
// continuation's form; every item's id, in strictly ascending byte order
// after the cursor, with its compact text at most 32,768 bytes and the
// store's own rule; and a continuation equal to the last item's id.
// InvalidPage at the first broken rule.
Result<std::vector<StagedItem>> check_page(const PageRequest& page, std::size_t max_items, const ItemRule& rule);

// True when the page's marker and cursor continue the open scan: the same
// marker, and both cursors absent or both present and equal.
bool continues(const std::string& scan_as_of, const std::optional<std::string>& scan_cursor, const PageRequest& page);

// The `scan` member of a scan state: null when no scan is open.
json::Json scan_object(const std::optional<std::string>& as_of, const std::optional<std::string>& cursor,
                       std::int64_t started_at);

}  // namespace ostrel::worker::scan
