// What the person avatars and the avatar choice share: the four sources and
// whether the owner lets each be read, the road to the worker's avatar
// store, the strict hexadecimal reading of stored JPEG text, and the roads
// out of this area (the Instagram avatar cache and the contact photo write)
// behind one replaceable object.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::source_avatars {

using AvatarResult = std::expected<json::Json, std::string>;

inline constexpr std::array<std::string_view, 4> kAvatarSources = {"imessage", "whatsapp", "contacts", "instagram"};
inline constexpr std::size_t kMaxInstagramAddressBytes = 8192;
inline constexpr char kPhotoUploadUnavailableText[] = "Upload unavailable";

class AvatarRoads {
 public:
  virtual ~AvatarRoads() = default;
  // Whether the owner's Instagram session is on this computer.
  virtual bool instagram_present(const app::AppHandle& app, const std::string& owner) = 0;
  // Instagram id → the saved profile-photo address.
  virtual boost::asio::awaitable<AvatarResult> cached_avatars(app::AppHandle app, std::string owner,
                                                              std::vector<std::string> instagram_ids) = 0;
  // The picture behind an admitted Instagram address, or nothing.
  virtual boost::asio::awaitable<std::optional<std::string>> fetch_instagram(app::AppHandle app, std::string owner,
                                                                            std::string url) = 0;
  // Makes `bytes` the contact's photo in the account.
  virtual boost::asio::awaitable<std::expected<void, std::string>> set_person_photo(app::AppHandle app,
                                                                                   std::string owner,
                                                                                   std::string person_id,
                                                                                   std::string mime,
                                                                                   std::string bytes) = 0;
};

// The installed roads, or the program's own: Instagram through the
// Instagram bridge's session, saved links and avatar cache, and the photo
// write declares the photo to the account, uploads it when asked and
// confirms it.
std::shared_ptr<AvatarRoads> roads(const app::AppHandle& app);

// Whole Unix seconds by the area's clock.
std::int64_t now_seconds(const app::AppHandle& app);

// Whether the owner lets `source` be read now; false for other names.
bool readable(const app::AppHandle& app, const std::string& owner, std::string_view source);

// The worker's `source_avatars` command: one operation with its arguments,
// stamped with the current Unix second.
boost::asio::awaitable<AvatarResult> store(app::AppHandle app, std::string owner, std::uint64_t generation,
                                           std::string operation, json::Json args);

// Even-length ASCII text of hexadecimal pairs (either case) → bytes.
std::optional<std::string> unhex(std::string_view text);

// An Instagram media address that may cross to the page or be fetched: at
// most 8,192 bytes and admitted by the Instagram media address rule.
bool instagram_media_address(std::string_view text);

}  // namespace ostrel::source_avatars
