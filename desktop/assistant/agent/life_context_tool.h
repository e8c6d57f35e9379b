// The agent tool `get_selected_life_context`: when a turn's life context was
// sent in its compact form, the runtime reads the full records behind it
// through this tool during the same turn. The tool bridge lists the
// definition and answers each call with `life_context_result`, handing it the
// records only for the run it serves.
//
// Both build plain MCP values; a call with nothing to serve gets an error
// result (`isError` true), never a protocol error.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/json.h"

namespace ostrel::chat_context {

inline constexpr std::string_view kLifeContextToolName = "get_selected_life_context";
inline constexpr std::size_t kMaxRequestedKeys = 24;
inline constexpr char kNoCompactContextText[] =
    "No compact life context was sent this turn; selectedLifeContext already holds everything selected.";

// The MCP tool description object.
json::Json life_context_tool();

// The result of one call: `selected` is the turn's selected records (null
// pointer when the bridge has none for this run), `arguments` the call's
// arguments. Success: the requested top-level records that exist, the keys
// missing and available, and the context status when there is one.
json::Json life_context_result(const json::Json* selected, const json::Json& arguments);

}  // namespace ostrel::chat_context
