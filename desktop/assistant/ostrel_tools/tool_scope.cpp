#include "desktop/assistant/ostrel_tools/tool_scope.h"

namespace ostrel::ostrel_tools {

namespace {

// The cloud tools an inbox turn may use although they write.
constexpr std::string_view kPendingReplyTools[] = {"create_pending_reply", "update_pending_reply",
                                                   "resolve_pending_reply"};

}  // namespace

ToolScope ToolScope::from_byte(std::uint8_t byte) {
  switch (byte) {
    case 0: return {Inbox, false};
    case 1: return {Inbox, true};
    case 2: return {AgentLocal, false};
    case 3: return {Agent, false};
    default: return {Reader, false};
  }
}

bool ToolScope::allows_cloud(std::string_view name, bool read_only) const {
  if (kind == Agent) return true;
  if (kind != Inbox || !cloud) return false;
  if (read_only) return true;
  for (std::string_view tool : kPendingReplyTools) {
    if (name == tool) return true;
  }
  return false;
}

std::string_view calendar_grant(ToolScope scope) { return scope.kind == ToolScope::Agent ? "qa" : "tools"; }

}  // namespace ostrel::ostrel_tools
