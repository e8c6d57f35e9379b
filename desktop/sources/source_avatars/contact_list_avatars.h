// The pictures of the contact list: the Instagram avatars saved on this
// Mac, and for rows with neither a photo of their own nor an Instagram
// avatar, the first stored source photo of a handle that belongs to that
// contact alone. Every failure only leaves rows without a picture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/source_avatars/contact_avatars.h"

namespace ostrel::source_avatars {

inline constexpr std::size_t kHandlesPerRow = 4;
inline constexpr std::size_t kMaxRowHandles = 200;

// Sets `source_avatar_url` on the rows of `page` that qualify.
boost::asio::awaitable<void> attach_to_rows(app::AppHandle app, std::uint64_t generation, std::string owner,
                                            json::Json& page);

std::shared_ptr<ContactAvatars> contact_list_avatars();

}  // namespace ostrel::source_avatars
