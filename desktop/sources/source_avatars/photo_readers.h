// The photo readers of the owner's sources: Contacts thumbnails, the photos
// people shared through Messages and WhatsApp's profile photos. Each gives
// one candidate per communication key, or a status word. They block and
// write nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/sources/messages/whatsapp_store.h"
#include "desktop/sources/source_avatars/candidates.h"
#include "desktop/sources/source_avatars/contacts_book.h"

namespace ostrel::source_avatars {

using Candidates = std::expected<std::vector<Found>, std::string>;

// "needs_permission" unless the book may be read; a key that two contacts
// give different photos gets none.
Candidates contacts_photos(const ContactsBook& book, std::int64_t now);
// The nickname store folder; "unavailable" when it cannot be listed.
Candidates imessage_photos(const fs::path& root);
// "unavailable" when the chat database does not open.
Candidates whatsapp_photos(const whatsapp_view::Store& store, const fs::path& root);

}  // namespace ostrel::source_avatars
