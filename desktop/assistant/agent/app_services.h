// The real checks and turn task the program gives the turn command.
#pragma once

#include "desktop/assistant/agent/turn_services.h"

namespace ostrel::ostrel_agent {

TurnServices app_services();

}  // namespace ostrel::ostrel_agent
