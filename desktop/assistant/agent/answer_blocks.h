// The calendar receipts of a turn, written into its answer as fenced blocks
// that the interface shows as cards: "ostrel-edit" for a trusted-edit receipt
// (an entry whose `kind` is "edit"), "ostrel-event" for every other entry
// (calendar receipts and connection cards).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel::calendar_tools {

// Removes every "ostrel-event" and "ostrel-edit" block the answer itself
// carries (from the opening fence to the next fence, or to the end when none
// follows), repeating until none is left so that no block can be put together
// from the pieces around a removed one, then appends one block per entry in
// the list's order. Each block is two line breaks, the opening fence and its
// label, a line break, the entry as canonical compact JSON with every
// backtick written as \u0060 (so no entry can close its block early), a line
// break and the closing fence. An empty list only removes blocks.
std::string append_receipts(std::string_view answer, const std::vector<json::Json>& entries);

}  // namespace ostrel::calendar_tools
