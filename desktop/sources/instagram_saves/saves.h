// Instagram posts and Stories kept under a contact in the encrypted store:
// the media are downloaded while their links still work and handed to the
// local worker in chunks, so a saved item outlives its links and a Story
// its day. Saved items are listed and their media read back from the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/sources/instagram/media.h"

namespace ostrel::instagram_saves {

inline constexpr std::size_t kChunkBytes = 524'288;
inline constexpr std::size_t kMostImages = 10;
inline constexpr std::size_t kLongestSourceId = 160;
inline constexpr std::size_t kLongestPersonId = 100;

inline constexpr char kSavingText[] = "Another item is saving. Try again shortly.";
inline constexpr char kChooseItemText[] = "Choose a post or Story and a Ostrel contact";
inline constexpr char kConnectFirstText[] = "Connect Instagram first";
inline constexpr char kUnavailableText[] = "This item is unavailable. Refresh posts & Stories first.";
inline constexpr char kChooseKindText[] = "Choose a post or Story";
inline constexpr char kNoExpiryText[] = "Story expiry unavailable";
inline constexpr char kVideoUnavailableText[] = "Video unavailable; refresh the item and retry";
inline constexpr char kVideoExpiredText[] = "Video expired or unavailable";
inline constexpr char kNoMediaText[] = "No media is available to save for this item";
inline constexpr char kInvalidImageText[] = "Invalid image";
inline constexpr char kInvalidImageResponseText[] = "Invalid image response";
inline constexpr char kChunkFailedText[] =
    "The item could not finish saving. Your existing saves are preserved; retry this item.";
inline constexpr char kSavedMediaUnavailableText[] = "Saved media unavailable";
inline constexpr char kInvalidSavedMediaText[] = "Invalid saved media";
inline constexpr char kSavedMediaIncompleteText[] = "Saved media incomplete";

using JsonResult = std::expected<json::Json, std::string>;

// What a save reaches outside itself; the program's roads are `app_roads`.
struct Roads {
  // The Instagram status read for the owner.
  std::function<boost::asio::awaitable<JsonResult>(std::string owner)> status;
  // One local worker request with the owner and the account generation.
  std::function<boost::asio::awaitable<JsonResult>(std::uint64_t generation, std::string owner, json::Json command)>
      store;
  // One picture as a data URL, through the media proxy's image procedure.
  std::function<boost::asio::awaitable<JsonResult>(std::string url, std::string owner)> image;
  // One Story video download; nothing when no answer came.
  std::function<boost::asio::awaitable<std::optional<instagram::MediaResponse>>(std::string url)> video;
};
Roads app_roads(const app::AppHandle& app);

// The lower-case SHA-256 of the Instagram account id, a zero byte and the
// cache entry's id.
std::string save_id(const std::string& instagram_account, const std::string& source_id);
// The entry's source link when it is an https link on the Instagram web
// host without user or password; else empty.
std::string source_link(const json::Json& value);

// The owner guard of the saves: the account generation it checked.
boost::asio::awaitable<std::expected<std::uint64_t, std::string>> owner(app::AppHandle app, std::string expected_owner);

boost::asio::awaitable<JsonResult> save_instagram_item(app::AppHandle app, Roads roads, std::string expected_owner,
                                                       std::string source_id, std::string person_id);
boost::asio::awaitable<JsonResult> instagram_saved_items(app::AppHandle app, Roads roads, std::string expected_owner,
                                                         std::optional<std::string> person_id, std::uint64_t offset);
boost::asio::awaitable<std::expected<Bytes, std::string>> instagram_saved_media(app::AppHandle app, Roads roads,
                                                                                std::string expected_owner,
                                                                                std::string id, std::uint64_t asset);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::instagram_saves
