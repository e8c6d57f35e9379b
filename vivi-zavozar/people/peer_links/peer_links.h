// Explicit links from a one-to-one messaging peer (Messages, WhatsApp,
// Telegram, Signal) to a person of the contact mirror, keyed by the peer's
// communication key, beside an opaque state object per key that the
// desktop's contact links keep across restarts. Links are never deleted:
// unlinking clears `active`. The owner's explicit link is the first answer
// of contact matching, before any handle search.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "protocol/handlers.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker {

// Creates `peer_contact_links`, its person index and `peer_link_sync`.
Result<void> initialize_peer_links(Replica& replica);

// 1 to 330 bytes of UTF-8 with no white space or control character, one of
// the prefixes "phone:", "email:", "whatsapp-lid:", "signal:",
// "telegram:user:" and at least one byte after it.
bool link_key_ok(std::string_view key);

// 1 to 320 bytes without control characters; spaces allowed.
bool peer_ok(std::string_view peer);

// The link object of the key's active link, or nothing; the key is not checked.
Result<std::optional<json::Json>> active_peer_link(Replica& replica, const std::string& link_key);

// The owner's explicit answer for a communication key: nothing when the key
// is not a link key or has no active link; an empty list when the linked
// person has left the mirror; else one match {id, name, profile_image_url,
// basis: "explicit_link"}.
Result<std::optional<json::Json>> explicit_peer_match(Replica& replica, const std::string& key);

void register_peer_links_handlers(Handlers& handlers);

}  // namespace ostrel::worker
