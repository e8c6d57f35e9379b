// Explicit links from an Instagram account (by its numeric account id) to a
// person of the contact mirror, beside an opaque state object per account
// id that the desktop's contact links keep for a pending or confirmed cloud
// link. The Instagram counterpart of the messaging-peer links: rows are
// never deleted, unlinking clears `active`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "protocol/handlers.h"
#include "store/error.h"
#include "social/instagram_ids.h"
#include "store/replica.h"

namespace ostrel::worker {

// Creates `instagram_contact_links` and `instagram_link_sync`.
Result<void> initialize_instagram_links(Replica& replica);

// The "get" of `instagram_contact_link`: {"link", "storage",
// "cloudContactChanged"} for the id, which is checked first.
Result<json::Json> instagram_link_get(Replica& replica, const std::string& instagram_id);

void register_instagram_links_handlers(Handlers& handlers);

}  // namespace ostrel::worker
