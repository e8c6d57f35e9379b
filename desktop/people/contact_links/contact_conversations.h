// Which one-to-one conversations of Messages, WhatsApp, Signal and Telegram
// belong to one saved contact, and why, from what the local store already
// holds: the contact's explicit peer links, each source's saved
// conversation snapshot and the contact mirror's matching of handles.
//
// A source is read only when the interface's access mode for it is
// "read_only" or "interact" and the owner's access settings allow reading
// it too; otherwise it costs no worker request and is reported "off". A row
// belongs to the contact only when its handle resolves to this one contact
// and no other (an explicit link wins). Keys the worker would refuse (over
// 320 bytes) are left out: they match no contact. It only reads.
#pragma once

#include <array>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/people/contact_links/peer_link_sync.h"

namespace ostrel::contact_links {

inline constexpr std::array<const char*, 4> kConversationSources = {"messages", "whatsapp", "signal", "telegram"};

boost::asio::awaitable<Result> contact_conversations(app::AppHandle app, std::string expected_owner,
                                                     std::string person_id, json::Json access_modes);

}  // namespace ostrel::contact_links
