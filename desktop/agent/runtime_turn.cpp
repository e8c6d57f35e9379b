#include "desktop/agent/runtime_turn.h"

namespace ostrel::ostrel_agent {

boost::asio::awaitable<TurnResult> run_agent_turn(TurnSetup&, TurnSlots&, TurnPrompt, ComposedPolicy) {
  co_return std::unexpected(std::string(kRuntimeTurnUnbuiltText));
}

}  // namespace ostrel::ostrel_agent
