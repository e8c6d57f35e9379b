// The handler table of this build: every domain's handlers, registered in
// one place, and the commands of the features not built yet.
#pragma once

#include "protocol/handlers.h"

namespace ostrel::worker {

// Every handler of this build.
const Handlers& handlers();

}  // namespace ostrel::worker
