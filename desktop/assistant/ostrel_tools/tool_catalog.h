// The tools/list answer of a data tool bridge: the owner's cloud catalogue,
// filtered by the bridge's scope, joined with the tools the program serves
// itself. Without cloud tools the answer is {"tools": [...]} of the
// program's own tools: calendar, Gmail reads, message lookups, artifacts, AI
// usage (not in Inbox) and the life-context tool. With them, the cloud
// catalogue object comes back whole with its `tools` filtered (scope, no
// "local_" names, no calendar or Gmail read tools of its own), then the
// calendar, Gmail, invitation (Agent only), message-lookup, artifact and
// AI-usage (not Inbox) tools appended, and the life-context tool once, last.
//
// Nothing is cached: every list asks afresh, the Gmail tools first.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/assistant/ostrel_tools/dispatch.h"

namespace ostrel::ostrel_tools {

// The calendar tools of the request's scope: all three with calendar
// writes, else only "get_events".
json::Json calendar_catalog(const DispatchContext& context, const ToolFamilies& families);

boost::asio::awaitable<JsonResult> list_tools(const DispatchContext& context, const ToolFamilies& families);

}  // namespace ostrel::ostrel_tools
