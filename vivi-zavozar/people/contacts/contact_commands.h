// The worker commands of the contact mirror, its search and matching.
#pragma once

#include "protocol/handlers.h"

namespace ostrel::worker {

void register_contacts_handlers(Handlers& handlers);

}  // namespace ostrel::worker
