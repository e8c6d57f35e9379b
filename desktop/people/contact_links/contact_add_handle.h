// Adding a conversation's phone number or e-mail address to a saved contact
// in the owner's account, through the people tool `update_person`.
//
// The contact is read fresh each time and the handle planned against it: a
// handle it already carries is "present", one that would overwrite another
// primary value waits for the owner's confirmation ("confirm_replace",
// then a call with `replace`), one that is neither a phone nor an e-mail is
// "unsupported". A write counts as "added" only when the reply is readable
// and reports no refusal of any form (`isError`, `ok` not true, an `error`,
// or the field among `not_applied`); anything else is "not_saved". Each
// call is a new request; nothing is stored locally.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/people/contact_links/peer_link_sync.h"

namespace ostrel::contact_links {

boost::asio::awaitable<Result> contact_add_handle(app::AppHandle app, std::string expected_owner,
                                                  std::string person_id, std::string source, std::string peer,
                                                  bool replace);

// Whether an `update_person` reply confirms that `field` was written.
bool handle_saved(const json::Json& reply, std::string_view field);

}  // namespace ostrel::contact_links
