// Instagram profile pictures kept on disk per account, in "avatar-cache"
// of the account folder, one file per picture named by the SHA-256 of its
// address's path, so every signed link of one picture finds the same file
// after the link expired. Only JPEG, PNG and WebP bytes of at most 512 KiB
// are kept or served, and the folder keeps the newest 6,000 pictures. Each
// write goes through a temporary file of its own, so two writers never mix
// their bytes.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::instagram {

inline constexpr std::size_t kMaxKeptAvatar = 524'288;
inline constexpr std::size_t kMaxKeptAvatars = 6'000;
inline constexpr std::size_t kMaxAvatarIds = 100;
inline constexpr std::size_t kMaxAvatarLink = 8'192;
inline constexpr std::uint64_t kAvatarTimeout = 10;
inline constexpr char kAvatarFolderName[] = "avatar-cache";
inline constexpr char kInvalidAvatarRequestText[] = "Invalid avatar request";
inline constexpr char kAvatarsUnavailableText[] = "Saved Instagram avatars unavailable";

std::expected<std::filesystem::path, std::string> avatar_cache_dir(const app::AppHandle& app,
                                                                   const std::string& owner);
// The accepted picture type of the bytes, or nothing.
std::optional<std::string> picture_type(ByteView bytes);
std::optional<Bytes> kept_avatar_bytes(const std::filesystem::path& folder, std::string_view url);
std::optional<std::string> cached_avatar(const std::filesystem::path& folder, std::string_view url);
void keep_avatar(const std::filesystem::path& folder, std::string_view url, ByteView bytes);

// The saved picture links of the given account ids, from the worker's cache.
boost::asio::awaitable<std::expected<json::Json, std::string>> cached_avatars(app::AppHandle app, std::string owner,
                                                                              std::vector<std::string> ids);

}  // namespace ostrel::instagram
