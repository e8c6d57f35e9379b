#include "desktop/ostrel_tools/call_context.h"

#include "desktop/account/owner_guard.h"

namespace ostrel::ostrel_tools {

bool turn_live(const LocalCallContext& call) {
  if (call.stop && call.stop->load()) return false;
  return ostrel_account::account_generation(call.app) == call.generation;
}

boost::asio::awaitable<bool> turn_active(const LocalCallContext& call) {
  if (!turn_live(call) || !call.active) co_return false;
  co_return co_await call.active();
}

}  // namespace ostrel::ostrel_tools
