// The owner's drafted birthday messages, one per person and date, so that a
// draft written once can be read back later. The store cleans itself: it
// keeps at most 200 drafts (the most recently written), and a draft not
// written for 14 days is removed by the next command. One command serves it,
// its `operation` being `list`, `put`, `delete` or `clear`.
//
// The request's `now` is checked (1 to 9999-12-31T23:59:59Z) before
// anything else, so a refused request removes nothing: a far-future `now`
// cannot expire every draft.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;
class Handlers;

namespace birthday_drafts {

inline constexpr int kMaxDrafts = 200;
inline constexpr std::int64_t kExpirySeconds = 1'209'600;
inline constexpr std::size_t kMaxDraftBytes = 4'096;

Result<void> initialize_birthday_drafts(Replica& replica);

// `key` and `value` are null when absent.
Result<json::Json> birthday_drafts(Replica& replica, const std::string& operation, const json::Json& key,
                                   const json::Json& value, std::int64_t now);

}  // namespace birthday_drafts

void register_birthday_draft_handlers(Handlers& handlers);

}  // namespace ostrel::worker
