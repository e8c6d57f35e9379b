// The rules by which the one live agent-runtime session is kept between turns:
// the configuration fingerprint a session is started with, when a session
// may serve the next turn, the data tool scope of its tool bridge, and how a
// finished runtime turn ends (its answer, its receipts, whether the session
// stays). Pure: no state, no input or output; any thread may call them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "runtime-connections/acp/approvals.h"
#include "runtime-connections/modes.h"

namespace ostrel::ostrel_agent {

// A session that carries more than this much conversation is replaced by a
// fresh one that starts with a summary.
inline constexpr std::uint32_t kMaxSessionTurns = 23;
inline constexpr std::uint64_t kMaxSessionTextBytes = 159'999;
inline constexpr std::uint64_t kMaxSessionAttachmentBytes = 600'000;

inline constexpr std::string_view kCalendarStoppedText =
    "The assistant stopped after calendar activity. These are the recorded results; unfinished changes were not "
    "repeated.";

// Everything about a turn that a runtime session is started with; a session
// serves only turns whose configuration is the same in every value.
struct SessionConfig {
  std::string owner;
  std::uint64_t generation = 0;  // the account generation
  std::string runtime;
  std::optional<std::string> model;  // as requested
  bool computer_access = false;
  std::optional<std::string> project_directory;
  bool web_access = false;
  bool browser_ready = false;
  bool data_tools = false;
  bool linear_tools = false;
  std::uint64_t linear_generation = 0;
  std::vector<std::string> sections;
  json::Json local_app_access;  // null when absent
  bool gmail_in_chat = false;
  runtimes::acp::Approvals approvals;
  runtimes::ChatMode mode;  // the effective mode
  std::optional<std::string> effort;
  std::vector<std::string> hosted_ids;      // the resolved hosted selection's connector ids
  std::vector<std::string> hosted_blocked;  // the listed connectors that selection keeps off
};

// The configuration as one compact JSON array of its nineteen values in the
// order above; two configurations are the same exactly when their
// fingerprints are equal.
std::string fingerprint(const SessionConfig& config);

// The scope byte of the data tool bridge: agent mode gives 2 plus the data
// tools switch, inbox mode the switch alone, every other mode 4.
std::uint8_t tool_scope(runtimes::ChatMode mode, bool data_tools);

// What a session has carried so far (the counters of its ledger).
struct SessionLoad {
  std::uint32_t turns = 0;
  std::uint64_t text_bytes = 0;
  std::uint64_t attachment_bytes = 0;
};

enum class SessionChoice {
  Reuse,         // the live session serves the turn
  Discontinued,  // the conversation no longer follows on from the session's last turn
  OverLimit,     // the session carried too much: the owner is told a fresh one starts
  Reconfigured,  // the turn's configuration differs
};

// Whether the live session serves the next turn. `continues` is whether the
// session's ledger accepts the turn's history and instructions; it counts
// only once the session has answered a turn.
SessionChoice choose_session(const SessionLoad& load, bool continues, bool same_fingerprint);

// How a runtime turn ends once its outcome and the calendar receipts recorded
// during it are known.
struct TurnEnding {
  std::expected<std::string, std::string> result;
  bool keep_session = false;
};

// An answer gets the receipts written in and keeps the session unless the
// runtime restarted its turn. An error after recorded calendar changes
// becomes an answer that reports them (a restarted session still goes); an
// error without any ends the session and stays an error.
TurnEnding end_turn(std::expected<std::string, std::string> outcome, const std::vector<json::Json>& receipts,
                    bool restarted);

// Whether a failed turn may tell the owner to wait for a usage limit: only
// when the runtime did nothing the owner would lose by a retry (no steer
// recorded, no tool used, no restarted turn) on a session still held.
bool usage_limit_retry(std::string_view error, bool steers_recorded, bool session_present, bool tool_activity,
                       bool restarted);

}  // namespace ostrel::ostrel_agent
