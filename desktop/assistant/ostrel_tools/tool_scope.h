// Which tool families one data tool bridge lists and serves, fixed when the
// bridge starts from the turn's chat mode and whether the turn enables the
// owner's personal cloud tool catalogue:
//
//   Agent       agent mode, cloud catalogue on: calendar read and write, all
//               cloud tools, invitations, AI usage
//   AgentLocal  agent mode, cloud catalogue off: calendar read and write, AI usage
//   Inbox       inbox mode: `get_events` only; with `cloud`, the read-only
//               cloud tools and the three pending-reply tools
//   Reader      ask, plan and build: `get_events` only, AI usage
//
// Gmail reads, message lookups, artifacts and the selected life context are
// served in every scope.
#pragma once

#include <cstdint>
#include <string_view>

namespace ostrel::ostrel_tools {

struct ToolScope {
  enum Kind : std::uint8_t { Agent, AgentLocal, Inbox, Reader };
  Kind kind = Reader;
  bool cloud = false;  // read only for Inbox

  // The turn's scope byte: 0 and 1 Inbox (with `cloud` = 1), 2 AgentLocal,
  // 3 Agent, anything else Reader.
  static ToolScope from_byte(std::uint8_t byte);

  // Whether the scope lists and calls cloud tools at all.
  bool has_cloud() const { return kind == Agent || (kind == Inbox && cloud); }
  // Whether it may change the calendar.
  bool calendar_writes() const { return kind == Agent || kind == AgentLocal; }

  // Whether a cloud tool of this name and read-only flag is allowed: every
  // tool for Agent; for Inbox with `cloud`, read-only tools and the
  // pending-reply tools; nothing otherwise.
  bool allows_cloud(std::string_view name, bool read_only) const;

  bool operator==(const ToolScope&) const = default;
};

// The grant purpose of calendar tool calls: "qa" for Agent, "tools" otherwise.
std::string_view calendar_grant(ToolScope scope);

}  // namespace ostrel::ostrel_tools
