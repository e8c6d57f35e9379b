// The one live agent-runtime session the program keeps between turns, as
// `AcpSessions` holds it: the configuration it was started for, the running
// runtime, its tool bridges and the ledger of what it has been given.
//
// Only a turn holding the `AcpSessions` lock touches it. Emptying the slot
// drops the session: the bridges stop and the runtime is killed with
// everything it started.
#pragma once

#include <memory>
#include <string>

#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/agent/prompt.h"
#include "desktop/assistant/agent/session_bridges.h"
#include "runtime-connections/acp/client.h"

namespace ostrel::ostrel_agent {

struct LiveSession {
  LiveSession(std::string fingerprint, runtimes::acp::Client client, SessionBridges bridges)
      : fingerprint(std::move(fingerprint)), client(std::move(client)), bridges(std::move(bridges)) {}

  std::string fingerprint;  // of the configuration the session was started for
  runtimes::acp::Client client;
  SessionBridges bridges;
  SessionLedger ledger;  // empty at the start
};

}  // namespace ostrel::ostrel_agent
