// Display names for bare handles: the owner's own names from the address
// book, and the names people shared through Messages. The chat lists ask
// for both, address book first.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/sources/messages/reader_services.h"
#include "desktop/sources/source_avatars/contacts_book.h"

namespace ostrel::source_avatars {

using local_messages::NameMap;
using local_messages::SharedNames;

// Communication key to the one name of the contacts that list it; a key
// that contacts of different names share is left out. "needs_permission"
// unless the book may be read, else the book's own error text.
std::expected<NameMap, std::string> contacts_names(const ContactsBook& book);

// Where the name readers look, and when they think it is: the program's
// wiring uses the address book, the home folder and the clock.
struct NameSources {
  std::function<std::shared_ptr<const ContactsBook>()> book;
  std::function<std::int64_t()> now;  // Unix seconds
};
void use_name_sources(NameSources sources);

// The address book's names, reused for up to 599 seconds; emptied when the
// owner turns Contacts off. Never fails.
boost::asio::awaitable<SharedNames> contact_names(const app::AppHandle& app);
// The names people shared through Messages, read afresh each time.
boost::asio::awaitable<SharedNames> shared_names(const app::AppHandle& app);

}  // namespace ostrel::source_avatars
