// What Instagram links use of neighbouring areas that are not built here:
// the contact as the account (or, offline, the contact mirror) holds it,
// and the refresh of the Instagram source avatars after a saved link.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::instagram_links {

// The contact {"owner","fetchedAt","data":{"person":…}}, or the read's text.
boost::asio::awaitable<std::expected<json::Json, std::string>> read_desktop_contact(app::AppHandle app,
                                                                                    std::string owner,
                                                                                    std::string person_id);

// Starts the avatar refresh of the Instagram source for the owner and
// returns at once; nothing is reported back.
void after_instagram_link(const app::AppHandle& app, const std::string& owner);

}  // namespace ostrel::instagram_links
