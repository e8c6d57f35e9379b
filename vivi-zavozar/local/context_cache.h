// The owner's life context and the display avatars of the people in it, as
// the desktop last fetched them, and the owner's profile picture address.
// The store keeps one copy of each; a copy never replaces a newer one (an
// equal time replaces), and a stale write still succeeds. A context read
// back says so in its `source`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;

namespace local {

inline constexpr std::size_t kMaxContextBytes = 512'000;
inline constexpr std::size_t kMaxDisplayAvatarsBytes = 128'000;
inline constexpr std::size_t kMinAvatarUrlBytes = 8;
inline constexpr std::size_t kMaxAvatarUrlBytes = 8'192;

// Keeps `context` (an object) and `display_avatars` (an object or null)
// fetched at `fetched_at`; the avatars only when the kept context is now
// the one of this time.
Result<void> cache_context(Replica& replica, std::int64_t fetched_at, const json::Json& context,
                           const json::Json& display_avatars);

// The kept context as {context, displayAvatars, fetchedAt, owner, source}, or null.
Result<json::Json> cached_context(Replica& replica);

// Saves the address when `save` is true, then answers {fetchedAt, owner, profileAvatar}.
Result<json::Json> profile_avatar(Replica& replica, bool save, std::int64_t fetched_at,
                                  const std::optional<std::string>& url);

}  // namespace local
}  // namespace ostrel::worker
