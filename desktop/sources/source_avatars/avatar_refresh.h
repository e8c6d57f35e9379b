// Gathering people's photos from the owner's sources into the worker's
// avatar store: each source in turn (Messages, WhatsApp, Contacts,
// Instagram), only the photos whose origin changed since the store last
// saw them, each made into a small JPEG; then the upload starts. A source
// refreshed in the last ten minutes is skipped unless forced.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/sources/source_avatars/candidates.h"

namespace ostrel::source_avatars {

inline constexpr std::size_t kMaxRefreshPhotos = 400;
inline constexpr std::size_t kMaxInstagramRefreshPhotos = 60;
inline constexpr std::size_t kPutBatch = 40;
inline constexpr std::size_t kInstagramCacheBatch = 100;
inline constexpr std::int64_t kRecentRefreshSeconds = 600;

// "p-" and 32 hex digits of the SHA-256 of the address's path when it is an
// Instagram media address (a re-signed address keeps it), else "u-" and
// those of the whole text.
std::string instagram_origin(std::string_view url);

// The Instagram candidates: the linked accounts' cached picture addresses.
boost::asio::awaitable<std::expected<std::vector<Found>, std::string>> instagram_photos(app::AppHandle app,
                                                                                       std::string owner,
                                                                                       std::uint64_t generation);

// One source for the owner under `generation`; {"status": …} and, when
// saved, "handles" and "updated". The caller holds the refresh permit.
boost::asio::awaitable<json::Json> refresh_source(app::AppHandle app, std::string owner, std::string source,
                                                  std::uint64_t generation);

// The command's whole answer.
boost::asio::awaitable<std::expected<json::Json, std::string>> source_avatars_refresh(app::AppHandle app,
                                                                                     std::string expected_owner,
                                                                                     bool force);

// After an Instagram account was linked to a contact: refreshes the
// Instagram photos in the background unless a refresh runs, then starts
// the upload. Returns at once.
void after_instagram_link(const app::AppHandle& app, std::string owner);

void register_refresh_commands(app::CommandTable& table);

}  // namespace ostrel::source_avatars
