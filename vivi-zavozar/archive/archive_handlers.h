// The commands of the life-graph archive, the canonical action ledger and
// its calendar look-ups.
#pragma once

namespace ostrel::worker {

class Handlers;

void register_archive_handlers(Handlers& handlers);

}  // namespace ostrel::worker
