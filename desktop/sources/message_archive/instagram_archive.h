// Instagram conversations for the message archive: one bounded read of the
// Instagram worker's `dm_archive` action from the saved cursor state, its
// rows turned into archive rows under the owner's Instagram account, and
// the fetchers of the photos and videos those rows still owe, which take
// only addresses on Instagram's media hosts and only the media types the
// archive keeps.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::message_archive {

inline constexpr std::uint64_t kInstagramReadSeconds = 300;
inline constexpr char kInstagramPaused[] = "instagram_paused";
inline constexpr char kInstagramUnavailable[] = "source_unavailable";

// One read: the rows to queue, the account they belong to, the new cursor
// state and whether older messages remain. A skipped read (too soon, the
// inbox off, Instagram asked to pause) carries no rows and keeps the cursor.
struct InstagramBatch {
  bool skipped = false;
  std::string reason;  // of a skip: "fresh", "budget", "paused", "inbox_disabled"
  std::string account;
  std::vector<json::Json> rows;
  std::string cursor;
  bool partial = false;
};

// The worker's reply line read strictly; rows that cannot be archived are
// left out, so one odd message never holds the conversation back. Fails
// with "source_unavailable" when the line is no dm_archive answer.
std::expected<InstagramBatch, std::string> instagram_batch(const json::Json& reply, std::int64_t now);

// Runs `dm_archive` for the owner's Instagram account from `cursor` back to
// `since`; the error is a run code ("instagram_paused",
// "source_unavailable", "not_available").
boost::asio::awaitable<std::expected<InstagramBatch, std::string>> read_instagram(
    app::AppHandle app, std::string owner, std::optional<std::string> cursor, std::int64_t since, std::int64_t now);

// The photo and video fetchers and the opener of their stored copies.
void register_instagram_media(const app::AppHandle& app);

// The download outcome of one fetched Instagram media answer: `mime`,
// `bytes`, `sha256`, or why it cannot be had.
json::Json instagram_media_outcome(const std::string& kind, long status, const std::optional<std::string>& content_type,
                                   bool over_cap, bool failed, const std::string& body);

}  // namespace ostrel::message_archive
