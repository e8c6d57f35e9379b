// Which contacts carry a communication handle or an Instagram username, and
// which contact a Telegram conversation peer is. The owner's explicit peer
// links answer first; after them matching compares exactly or by fixed
// normal forms, and answers people as contact summaries {id, name,
// profile_image_url}.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker {

// For each distinct key, the list of at most 10 contacts that carry it: for
// "communication" in `communication_handles` (after the explicit link), for
// "instagram" in `instagram_usernames`. At most 200 keys of 1 to 320 bytes.
Result<json::Json> contact_matches(Replica& replica, const std::string& kind, const std::vector<std::string>& keys);

// `telegram_contact_matches`: {owner, matches, contactsFetchedAt}, one
// answer {status, basis, people} per distinct peer.
Result<json::Json> telegram_contact_matches(Replica& replica, const json::Json& fields);

}  // namespace ostrel::worker
