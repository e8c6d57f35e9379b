// The auto-reply store's tables and the reads and writes every operation
// shares: the settings row, one item read, and the turn record of a
// conversation (how far automatic handling has gone, and whether it waits
// for the owner).
//
// A turn record's `handled_through` never moves back, and a hand-off is set
// only by a hand-off at least as new as the stored one; nothing but
// `release_handoff` clears it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "replies/auto_reply/record_forms.h"
#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {
class Replica;
}

namespace ostrel::worker::auto_reply {

inline constexpr char kMissionPrefix[] = "Mission:";

// Creates the tables and brings older stores up to date: adds the context
// hash column, and builds the turn records once from the items a store
// kept before they existed. Runs inside the store opening's transaction.
Result<void> initialize_auto_reply(Replica& replica);

// The saved settings, or the defaults when nothing was saved.
Result<AutoReplySettings> read_settings(Replica& replica);

// The item with this id in its JSON form, or null when there is none.
Result<json::Json> auto_reply_row(Replica& replica, std::string_view id);

// Marks the message at `received_at` as handled and, with `needs_owner`,
// hands the conversation to the owner.
Result<void> remember_auto_turn(Replica& replica, std::string_view thread_id, std::int64_t received_at,
                                std::int64_t owner_out_at, bool needs_owner);

// Hands the item's conversation to the owner; nothing for an unknown id or
// a mission reply.
Result<void> remember_handoff(Replica& replica, std::string_view item_id);

}  // namespace ostrel::worker::auto_reply
