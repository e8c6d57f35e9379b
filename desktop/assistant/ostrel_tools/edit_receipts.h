// Trusted edits: which cloud writes may be saved without the owner's review,
// the receipt that tells the owner what was saved, and the search for the
// `change_id` in a tool result that an undo needs.
//
// A write skips review only when the turn allows trusted edits, its name
// passes the runtime's trusted-edit rule, and its catalogue entry names it,
// does not declare it read-only and declares it non-destructive with an
// explicit `destructiveHint` false. Everything else is reviewed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::ostrel_tools {

inline constexpr std::size_t kMaxReceiptFields = 6;
inline constexpr std::size_t kMaxFieldCharacters = 80;
inline constexpr int kMaxFindDepth = 5;
inline constexpr std::size_t kMaxFindElements = 20;
inline constexpr std::size_t kMaxFoundBytes = 200;

bool needs_review(bool trusted_edits, std::string_view tool, const json::Json& entry);

// {"kind": "edit", "trusted": true, "tool", "operation", "status", "fields", "undo"}
json::Json edit_receipt(std::string_view tool, std::string_view operation, const json::Json& arguments,
                        const json::Json& result);

// The first text of 1 to 200 bytes under `key` in the result's
// `structuredContent`, else in the JSON texts of its `content` items.
std::optional<std::string> result_string(const json::Json& result, std::string_view key);

// The search below one value: at most 5 levels deep and 20 array elements.
std::optional<std::string> find(const json::Json& value, std::string_view key, int depth);

// Whether a result is marked `isError` with the boolean true.
bool is_error(const json::Json& result);

}  // namespace ostrel::ostrel_tools
