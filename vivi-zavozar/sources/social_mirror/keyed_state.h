// Two small keyed stores of opaque JSON objects: the state of the Instagram
// cloud mirror (`social_mirror_state`: its settings and one entry per
// tracked post or Story) and the state of the follower and following scans
// (`instagram_relationships_state`: settings, scan and change records per
// list, profile lists).
//
// The desktop owns what each body means; the worker decides which keys
// exist, how large a body may be, how many entries survive a put and in
// which order they are listed. The entry "settings" of either store is
// never listed, cleared or pruned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;
class Handlers;

namespace keyed_state {

inline constexpr std::size_t kMaxMirrorBodyBytes = 32'768;
inline constexpr std::size_t kMaxRelationshipBodyBytes = 16'384;
inline constexpr std::int64_t kKeptMirrorItems = 2'000;
inline constexpr std::int64_t kKeptRelationshipRecords = 200;
inline constexpr std::int64_t kKeptRelationshipProfiles = 100;
inline constexpr std::int64_t kListedMirrorItems = 2'000;
inline constexpr std::int64_t kListedRelationshipEntries = 300;

// "settings", or "item:" + "post" | "story" + ":" + 1 to 80 digits.
bool mirror_key_ok(std::string_view key);

// "settings", "scan:" or "changes:" + list + ":" + 1 to 10 digits, or
// "profile:" + list + ":" + a user name of 1 to 30 characters; the list is
// "followers" or "following".
bool relationship_key_ok(std::string_view key);

Result<void> initialize_social_mirror(Replica& replica);
Result<void> initialize_instagram_relationships(Replica& replica);

// get {"value"}, put {"saved"}, list {"items"}, clear {"cleared"}, delete {"deleted"}.
// `value` null means none given.
Result<json::Json> social_mirror_state(Replica& replica, std::string_view operation,
                                       const std::optional<std::string>& key, const json::Json& value,
                                       std::int64_t now);
Result<json::Json> instagram_relationships_state(Replica& replica, std::string_view operation,
                                                 const std::optional<std::string>& key, const json::Json& value,
                                                 std::int64_t now);

void register_handlers(Handlers& handlers);

}  // namespace keyed_state
}  // namespace ostrel::worker
