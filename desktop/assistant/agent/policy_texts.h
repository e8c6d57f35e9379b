// The instructions text that opens every fresh runtime session of an agent
// turn: a fixed base policy followed by the blocks that the turn's chat mode,
// tool switches and runtime select.
//
// The texts are data of the program and are sent exactly as they stand here;
// the only places filled in are the agent name, the build and project
// objects, and the provider and connector names of the hosted connectors
// block. A continued session is not sent the text again, but its digest
// decides whether the session may be continued, so any change in the chosen
// blocks must change the text.
//
// "Appended" below means added after two line feeds. Composition never fails
// and keeps no state; the two outside answers it needs (whether the browser
// is ready, whether Gmail is allowed in chat) come through `PolicyServices`.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime-connections/hosted.h"
#include "runtime-connections/modes.h"

namespace ostrel::ostrel_agent {

// The name used in the agent name block when the owner chose none.
inline constexpr std::string_view kDefaultAgentName = "Ostrel Bot";

// The fixed texts, exactly as sent.
extern const std::string_view kBasePolicy;
extern const std::string_view kAgentNameLead;
extern const std::string_view kAgentNameTail;
extern const std::string_view kHostPolicy;
extern const std::string_view kBuildContextLead;
extern const std::string_view kBuildContextTail;
extern const std::string_view kBuildContextNote;
// The base policy's sentence that forbids tools; computer or web access
// replaces it.
extern const std::string_view kRestrictedSentence;
extern const std::string_view kLocalFilesText;
extern const std::string_view kProjectLead;
extern const std::string_view kProjectFallback;
extern const std::string_view kNoFilesWebText;
extern const std::string_view kWebToolsLead;
extern const std::string_view kWebToolsBody;
extern const std::string_view kBrowserReadyText;
extern const std::string_view kBrowserUnavailableText;
extern const std::string_view kInvitationPolicy;
extern const std::string_view kOstrelToolsPolicy;
extern const std::string_view kAskModePolicy;
extern const std::string_view kPlanModePolicy;
extern const std::string_view kInboxModePolicy;
extern const std::string_view kBuildModePolicy;
extern const std::string_view kLinearToolsPolicy;
extern const std::string_view kCalendarAgentPolicy;
extern const std::string_view kCalendarReadPolicy;
extern const std::string_view kGmailAllowedPolicy;
extern const std::string_view kGmailBlockedPolicy;
extern const std::string_view kLastContactPolicy;
extern const std::string_view kLifeContextOnDemand;
extern const std::string_view kLocalModelPolicy;

// What the build context block says about the running program.
struct BuildInfo {
  std::optional<std::string> source_directory;    // the source folder at build time
  std::optional<std::string> running_executable;  // nothing when the system does not say
  std::string version;
};

// The running program's build information: the source folder recorded when
// this library was built and the path of the running executable.
BuildInfo current_build_info(std::string version);

// The turn settings that choose the blocks.
struct PolicyInputs {
  std::optional<std::string> agent_name;  // the owner's choice; nothing gives kDefaultAgentName
  bool computer_access = false;           // local file and terminal tools
  bool web_access = false;
  bool data_tools = false;
  bool linear_tools = false;
  bool acp = true;  // driven through the Agent Client Protocol, not a one-shot command line
  runtimes::ChatMode mode;  // the effective mode; `Ask` for a local model
  bool local_target = false;  // a local model answers the turn
  std::vector<std::string> life_context_sections;
  std::optional<std::string> project_folder;
  std::string runtime;
  BuildInfo build;
};

// The outside answers the composition asks for. `browser_ready` is asked only
// in agent mode with web access; `mail_grant_ready` only for an agent-runtime
// turn through the protocol, and an error counts as not allowed.
struct PolicyServices {
  std::function<bool()> browser_ready;
  std::function<std::expected<bool, std::string>()> mail_grant_ready;
};

struct ComposedPolicy {
  std::string instructions;
  bool browser_ready = false;
  bool gmail_in_chat = false;
};

// Composes every block up to the life-context one. The caller then compacts
// the turn's context and, once the hosted connector selection is known,
// calls `append_hosted_connectors`.
ComposedPolicy compose_policy(const PolicyInputs& inputs, const PolicyServices& services);

// The agent name block: the name as a JSON string between the fixed lead and
// tail.
std::string agent_name_rule(std::string_view name);

// The hosted connectors block, beginning with its two line feeds, for the
// connected connectors in selection order; empty when there are none.
std::string hosted_policy(std::string_view provider, std::span<const runtimes::hosted::Service* const> connected,
                          bool gmail_in_chat);

// Appends the hosted connectors block for an agent-runtime turn through the
// protocol whose runtime has a hosted provider; anything else appends nothing.
void append_hosted_connectors(ComposedPolicy& policy, const PolicyInputs& inputs,
                              std::span<const runtimes::hosted::Service* const> connected);

// The prompt tail's usage member, `,"aiUsage":` and the trimmed line as a
// JSON string, or empty for a blank line.
std::string usage_tail(std::string_view usage_line);

}  // namespace ostrel::ostrel_agent
