// The worker commands of the photo catalogue, its pages and place names,
// and the recent-photos cache.
#pragma once

#include "protocol/handlers.h"

namespace ostrel::worker::photos {

void register_handlers(Handlers& handlers);

}  // namespace ostrel::worker::photos
