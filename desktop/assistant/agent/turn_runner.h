// The completion of one agent turn. `turn_runner` runs the turn task to its
// end and then, exactly once: stores the outcome with the worker's
// `finish_turn` (only while the account is unchanged), appends the usage
// log, frees the turn slot, and sends the final event (again only while the
// account is unchanged). The slot is always freed before the final event, so
// when the interface hears of the end the save is over and a new turn may
// start. A save that is not confirmed turns any outcome into
// `storage_error`, since the answer the owner saw may not be kept.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/assistant/agent/turn_setup.h"

namespace ostrel::ostrel_agent {

inline constexpr char kSaveNotConfirmedText[] =
    "This turn's save could not be confirmed. Reload saved chat before retrying; earlier records were preserved.";

// The worker action that stores the outcome of a turn.
json::Json finish_turn_action(const TurnSetup& setup, const TurnResult& result, const TurnSlots& slots);

// Runs `task` for the turn and completes it (see above).
boost::asio::awaitable<void> turn_runner(TurnSetup setup, TurnTask task);

}  // namespace ostrel::ostrel_agent
