// The commands of the local agent records: start_turn, finish_turn,
// local_history, cache_context, cached_context and profile_avatar.
#pragma once

namespace ostrel::worker {

class Handlers;

void register_local_handlers(Handlers& handlers);

}  // namespace ostrel::worker
