// What the client makes of the tool calls an agent runtime reports while a
// prompt turn runs: the short progress text the owner sees, whether a call
// goes to one of the program's own tool servers, which calls of the owner's
// data tools and of hosted connectors may be allowed without asking, and the
// description of a call that a permission request is about. Nothing here
// blocks, talks to the runtime or keeps state.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "runtime-connections/hosted.h"

namespace ostrel::runtimes::acp {

// The turn's tool calls by "toolCallId", in the shape of the protocol's tool
// call ("title", "kind", "rawInput", "_meta", ...).
using ToolCalls = std::map<std::string, json::Json, std::less<>>;

// The owner's answer to one permission request.
struct Decision {
  std::string request_id;  // the card's "requestId", as the Permission update gave it
  std::string option_id;   // the "optionId" the owner chose
};

// The progress text of a call, such as "Reading your calendar".
std::string tool_status(const json::Json& call);

// The tool name when the call goes to the program's tool server `server`,
// however the runtime reports it.
std::optional<std::string> bridge_tool(const json::Json& call, std::string_view server);

// Whether the call goes to "ostrel_data", "ostrel_browser" or "linear".
bool ostrel_bridge_tool(const json::Json& call);

// Calls of the owner's data tools that may be allowed without asking.
bool native_calendar_permission(const json::Json& call);
bool native_gmail_read_permission(const json::Json& call);
bool native_record_read_permission(const json::Json& call);
bool native_trusted_edit_permission(const json::Json& call);
bool native_local_message_permission(const json::Json& call);

// Whether a hosted connector call may be allowed in a session of the
// runtime `runtime` ("claude", "codex", ...) whose connectors in force are
// `hosted`: only a read tool of a connector in force, reported in the form of
// that runtime's own provider.
bool hosted_allows(std::string_view runtime, const hosted::Selection& hosted, const hosted::HostedCall& call);

// The call a permission request is about: the turn's record of it with the
// request's own non-null members laid over, in the common form for Cursor.
json::Json permission_details(std::string_view runtime, const json::Json& params, const ToolCalls& calls);
// The same with the call as recorded elsewhere (an object, or null for none).
json::Json permission_details(std::string_view runtime, const json::Json& params, const json::Json& recorded);

}  // namespace ostrel::runtimes::acp
