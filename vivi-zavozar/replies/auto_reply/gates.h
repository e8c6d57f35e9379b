// The gates that decide whether a conversation may be answered
// automatically, and the count behind the send caps. Each reads the store
// on the caller's connection; a failed read is Storage.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "store/error.h"
#include "store/statements.h"

namespace ostrel::worker {
class Replica;
}

namespace ostrel::worker::auto_reply {

// The answer of a `SELECT EXISTS(...)` query.
template <typename... Args>
Result<bool> exists(sqlite::Database& db, std::string_view sql, const Args&... args) {
  auto found = single_int(db, sql, args...);
  if (!found) return std::unexpected(found.error());
  return *found != 0;
}

// Claims allowed to one person within any 24 hours.
inline constexpr std::int64_t kPersonCap = 3;
inline constexpr std::int64_t kCapWindowSeconds = 86'400;

// The person is among the people the owner allowed.
Result<bool> auto_reply_allowed(Replica& replica, std::string_view person_id);

// The conversation was handed to the owner and not released since.
Result<bool> waiting_for_owner(Replica& replica, std::string_view thread_id);

// Items claimed at or after `since` that are being sent, were sent or ended
// unknown (a failed send stops counting), of one person when given.
Result<std::int64_t> auto_reply_claimed_since(Replica& replica, std::int64_t since,
                                              std::optional<std::string_view> person_id = std::nullopt);

// Live sending stays away from shadow mode: true when the person has a
// conversation in shadow mode, or this conversation's blocked time reaches
// `received_at`. With the largest time only the person test counts.
Result<bool> shadow_blocks_live(Replica& replica, std::string_view person_id, std::string_view thread_id,
                                std::int64_t received_at);
inline constexpr std::int64_t kPersonTestOnly = std::numeric_limits<std::int64_t>::max();

// Whether the conversation may be answered automatically now: an open
// iMessage conversation of an existing contact, automatic replies on and
// allowed for the person, no active mission, not waiting for the owner, no
// persona face, no shadow mode.
Result<bool> auto_reply_scope(Replica& replica, std::string_view person_id, std::string_view thread_id,
                              std::string_view peer);

}  // namespace ostrel::worker::auto_reply
