// What the contact list asks of the message sources for its pictures: the
// Instagram avatars saved on this computer and the photos other apps show for a
// contact's handles. Both are best effort; a failure leaves the rows without
// that picture.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::source_avatars {

class ContactAvatars {
 public:
  virtual ~ContactAvatars() = default;
  // Instagram id → saved avatar text.
  virtual boost::asio::awaitable<std::expected<json::Json, std::string>> cached_avatars(
      app::AppHandle app, std::string owner, std::vector<std::string> instagram_ids) = 0;
  // Sets `source_avatar_url` on the rows of `page` that qualify.
  virtual boost::asio::awaitable<void> attach_to_rows(app::AppHandle app, std::uint64_t generation,
                                                      std::string owner, json::Json& page) = 0;
};

}  // namespace ostrel::source_avatars
