// How much an agent runtime may do without asking the owner, and the rules
// that apply that setting to the runtime's permission requests: which
// requests only read, which of the runtime's offered answers the owner may
// pick, and which of the program's own data tools make trusted edits that
// are saved without review. Only the read-only test looks at the file
// system: where a request's paths lead, never what the files hold.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "runtime-connections/acp/read_only.h"

namespace ostrel::runtimes::acp {

inline constexpr char kUnsupportedApprovalsText[] = "Choose a supported approval setting";

// The owner's approval setting for one turn.
struct Approvals {
  enum Value {
    Ask,       // "ask": every request that reaches the owner is put to the owner
    ReadOnly,  // "read_only": read-only requests are approved without the owner
    Project,   // "project": as ReadOnly, and the runtime may edit the project
  };
  Value value = Ask;

  // Absent is Ask; otherwise exactly "ask", "read_only" or "project".
  static std::expected<Approvals, std::string> parse(const std::optional<std::string>& text);
  std::string_view text() const;
  friend bool operator==(Approvals, Approvals) = default;
};

// Whether a call's title names a tool server's tool, in any form a runtime
// gives one.
bool server_tool_title(std::string_view title);

// Whether a title names a tool that hands work to another agent.
bool task_tool_title(const json::Json& title);

// Whether a tool call goes to a tool server (the program's own, which it
// reviews itself, or one of the runtime's connectors).
bool native_reviewed(const json::Json& call);

// The options of a permission request that the owner may pick, copied in
// order: a single allow or reject always; a standing answer only for calls
// that are not tool-server calls, and then only through the runtime's own
// session-wide allow options.
std::vector<json::Json> reviewable_options(const json::Json& options, const json::Json& call);

// Whether a tool of the program's data tools adds or changes records in a way
// that is saved without review (and may be undone afterwards).
bool trusted_edit_tool(std::string_view name);

// Whether a call's input holds only what the runtime's own file read and
// search tools take (the paths, the pattern and a search's options), and
// something of it.
bool read_or_search_input(const json::Json& input);
// Whether a call's input holds a command as text and beside it only what a
// command tool takes: its folder ("cwd"), a description and a time limit.
// Any other member (an environment, a folder by another name) may change
// what the command does and where the shell is left.
bool command_tool_input(const json::Json& input);

// Whether the runtime's permission request only reads files or runs a
// read-only command, inside the places `ReadablePlaces` allows for the
// working folder `cwd` and the home folder `home`: a file read, a search
// below a folder (whose tree must be readable whole; Glob's only by the
// names it prints) or a shell command that `read_only_command` approves for
// the runtime's `shell`, run in the call's own folder when it names one
// inside the working folder.
bool read_only_request(const json::Json& call, std::string_view cwd, std::string_view home,
                       const RuntimeShell& shell);
// The same for a shell with the system's PATH that has not moved.
bool read_only_request(const json::Json& call, std::string_view cwd, std::string_view home);

}  // namespace ostrel::runtimes::acp
