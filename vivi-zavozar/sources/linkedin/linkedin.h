// What the owner's LinkedIn data export leaves in the local store: links
// from LinkedIn profiles to contacts, with the profile details the desktop
// saved, and the exported messages. One command, `linkedin`, names the
// sub-operation: "get" and "put" of one profile's link, "messages_for" a
// contact, "save_messages" of an import batch (all or nothing, each message
// stored once), "messages_count", and the "directory" of contacts and known
// profiles that the desktop matches an export against.
//
// Links and messages are never deleted; a link's contact and account can be
// set or replaced, never cleared.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;
class Handlers;

namespace linkedin {

inline constexpr std::size_t kMaxProfileRestBytes = 200;
inline constexpr std::size_t kMaxLinkBodyBytes = 16'384;
inline constexpr std::size_t kMaxSavedMessages = 1'000;
inline constexpr std::int64_t kMaxPersonProfiles = 20;
inline constexpr std::int64_t kMaxPersonMessages = 200;
inline constexpr std::int64_t kMaxDirectoryContacts = 100'000;
inline constexpr std::size_t kMaxClaimsPerContact = 20;

// "in/" or "pub/" and 1 to 200 bytes without "/", control characters,
// white space or upper-case letters.
bool profile_key_ok(std::string_view key);

Result<void> initialize_linkedin(Replica& replica);

// {"profileKey", "link"}: the link of one profile, null when there is none.
Result<json::Json> linkedin_link(Replica& replica, std::string_view profile_key);

// Runs the named sub-operation with its `args`; InvalidPage for another name.
Result<json::Json> linkedin(Replica& replica, std::string_view operation, const json::Json& args, std::int64_t now);

// The "directory" answer: {"owner", "links", "contacts", "contactsFetchedAt"}.
Result<json::Json> linkedin_directory(Replica& replica);

void register_handlers(Handlers& handlers);

}  // namespace linkedin
}  // namespace ostrel::worker
