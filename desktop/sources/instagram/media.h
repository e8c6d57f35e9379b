// Instagram media for the interface: only https addresses on the Instagram
// media CDN, without user, password or port, are fetched; redirects are
// not followed; images and Story videos are read with hard caps and refused
// at the first byte past them, and only the accepted types pass. The checks
// are shared by every feature that fetches Instagram media.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/shell/web_address.h"

namespace ostrel::instagram {

inline constexpr std::array<std::string_view, 2> kMediaHostSuffixes = {".cdninstagram.com", ".fbcdn.net"};
inline constexpr std::size_t kImageLimit = 5'000'000;
inline constexpr std::size_t kVideoLimit = 33'554'432;
inline constexpr std::chrono::seconds kImageTimeout{15};
inline constexpr std::chrono::seconds kVideoTimeout{45};

inline constexpr char kInvalidMediaUrlText[] = "Invalid Instagram media URL";
inline constexpr char kUnsupportedHostText[] = "Unsupported Instagram media host";
inline constexpr char kUnsupportedImageText[] = "Unsupported image format";
inline constexpr char kImageTooLargeText[] = "Image exceeds preview limit";
inline constexpr char kImageFailedText[] = "Image download failed";
inline constexpr char kUnsupportedVideoText[] = "Instagram returned an unsupported video format";
inline constexpr char kVideoTooLargeText[] = "This video exceeds the 32 MB playback limit";
inline constexpr char kVideoStoppedText[] = "Video download stopped. Try refreshing the Story.";
inline constexpr char kNotMp4Text[] = "Instagram did not return a playable MP4 file";
inline constexpr char kInvalidExpiryText[] = "Invalid Story expiry";
inline constexpr char kStoryExpiredText[] = "This Story has expired. Refresh posts & Stories for current media.";

std::expected<web_address::Address, std::string> media_url(std::string_view text);
bool media_expired(const web_address::Address& url, std::int64_t now);

// What a media download brought back. The body stops one byte past the
// cap the fetch was given; `over_cap` says so.
struct MediaResponse {
  long status = 0;
  std::optional<std::string> content_type;
  std::optional<std::uint64_t> announced_length;
  Bytes body;
  bool over_cap = false;
  bool failed = false;  // the body could not be read to its end
};

struct Image {
  std::string type;
  Bytes bytes;
};
std::expected<Image, std::string> image_body(MediaResponse response, std::size_t cap);
std::expected<Bytes, std::string> video_body(MediaResponse response, std::size_t cap);
std::string data_url(const Image& image);
// The media type of a Content-Type value, lower-cased, without parameters;
// none when the value holds anything but tabs and visible ASCII.
std::optional<std::string> media_type(const std::optional<std::string>& header);

// Whether a Story that ends at `expires_at` (RFC 3339) is still live.
std::expected<void, std::string> live_story(std::string_view expires_at, std::int64_t now);

struct MediaFetch {
  std::optional<std::string> connect_to;  // "host:port"
  std::optional<std::string> ca_file;
};
MediaFetch media_fetch(const app::AppHandle& app);
// One GET without redirects; nothing when no answer came at all.
std::optional<MediaResponse> fetch_media(const MediaFetch& fetch, const std::string& url,
                                         std::chrono::milliseconds timeout, std::size_t cap);

// The account generation noted before `owner` was found signed in, for a
// download that must store nothing once the account moved.
boost::asio::awaitable<std::expected<std::uint64_t, std::string>> media_owner_generation(app::AppHandle app,
                                                                                        std::string owner);

boost::asio::awaitable<std::expected<json::Json, std::string>> instagram_image(app::AppHandle app, std::string url,
                                                                               std::optional<std::string> owner,
                                                                               std::optional<std::string> purpose);
boost::asio::awaitable<std::expected<Bytes, std::string>> instagram_video(app::AppHandle app, std::string owner,
                                                                          std::string url, std::string expires_at);

}  // namespace ostrel::instagram
